#include "job/module_table.h"

#include <array>
#include <cstring>

#include "formats/registry/format_registry.h"
#include "job/item_loop.h"
#include "output/sniffers.h"

namespace norvane {

namespace {

struct ModuleTable {
  std::array<ModuleRow, kFormatCount> rows{};
  // Row k's offers: as many as its format names, each at most once.
  std::array<std::array<NestedOffer, kFormatCount>, kFormatCount> offers{};
};

// The rows in the registry's order, each nested name resolved to its row. A
// name that no row has is left out (the registry's test names it).
void FillTable(ModuleTable* table) {
  const auto formats = FormatRows();
  for (size_t k = 0; k < kFormatCount; ++k) {
    static_cast<FormatRow&>(table->rows[k]) = *formats[k];
    size_t count = 0;
    for (const NestedFormat& nested : formats[k]->nests) {
      for (size_t j = 0; j < kFormatCount && count < kFormatCount; ++j) {
        if (std::strcmp(formats[j]->name, nested.name) == 0) {
          table->offers[k][count++] = NestedOffer{&table->rows[j], nested.ownFolder};
          break;
        }
      }
    }
    table->rows[k].offers = std::span<const NestedOffer>(table->offers[k].data(), count);
  }
}

const ModuleTable& Table() {
  // Filled in place (the offers point at its rows) once, on first use, by
  // whichever thread asks first.
  static ModuleTable table;
  static const bool filled = (FillTable(&table), true);
  (void)filled;
  return table;
}

}  // namespace

std::span<const ModuleRow> TopLevelModules() { return Table().rows; }

const ModuleRow* FindModule(const char* moduleName) {
  if (moduleName == nullptr) return nullptr;
  for (const ModuleRow& row : Table().rows) {
    if (std::strcmp(row.name, moduleName) == 0) return &row;
  }
  return nullptr;
}

int DecoderExpand(DecoderObject* decoder, RunContext& run) {
  if (decoder == nullptr) return 0;
  const ModuleRow* module = FindModule(decoder->head.stem);
  if (module == nullptr) return 0;
  return ItemLoopRun(decoder, *module, run);
}

namespace {

// The decoder create is the module's own or its salvage; the rest is one.
int OfferThrough(DecoderCreateFn create, const ModuleRow& module, const char* name,
                 Stream* stream, uint64_t length, const FileTime* itemTime, RunContext& run,
                 bool* handled) {
  ErrorContext* errorContext = run.errors;
  *handled = false;
  DecoderHolder decoder(create(name, stream, length, itemTime, errorContext),
                        DecoderDestroyer{errorContext});
  if (decoder != nullptr) {
    *handled = ItemLoopRun(decoder.get(), module, run) != 0;
  }
  // Destroying the decoder puts the stream back, which may fail too.
  decoder.reset();
  return ErrorContextHasError(errorContext) ? 0 : 1;
}

}  // namespace

int ModuleOffer(const ModuleRow& module, const char* name, Stream* stream, uint64_t length,
                const FileTime* itemTime, RunContext& run, bool* handled) {
  return OfferThrough(module.create, module, name, stream, length, itemTime, run, handled);
}

bool DamageWorthTelling(const DamageNote& note, Stream* stream, uint64_t length) {
  if (note.salvage || !note.mayBeStandardFile) return true;
  for (auto check : {PngCheck, OggCheck, RiffWaveCheck, BitmapCheck}) {
    int error = 0;
    if (check(stream, length, &error) && error == 0) return false;
  }
  return true;
}

int ModuleSalvage(const ModuleRow& module, const char* name, Stream* stream, uint64_t length,
                  const FileTime* itemTime, RunContext& run) {
  if (module.salvage == nullptr) return 1;
  bool handled = false;
  return OfferThrough(module.salvage, module, name, stream, length, itemTime, run, &handled);
}

}  // namespace norvane
