#include "job/module_table.h"

#include <array>
#include <cstring>

#include "formats/abm/abm.h"
#include "formats/aos/aos.h"
#include "formats/dbm/dbm.h"
#include "formats/dpk/dpk.h"
#include "formats/dwv/dwv.h"
#include "job/item_loop.h"
#include "output/sniffers.h"

namespace norvane {

namespace {

// An AOS index has no signature: whether the module would take data is what
// its create function says, which reads no more than the index.
int AosCertainlyDeclines(Stream* stream, uint64_t length) {
  ErrorContextHolder holder(ErrorContextCreate(0));
  ErrorContext* scratch = holder.get();
  if (scratch == nullptr) return 0;
  DecoderObject* decoder = AosDecoderCreateFn("", stream, length, nullptr, scratch);
  const bool declines = decoder == nullptr && !ErrorContextHasError(scratch) &&
                        ErrorContextDamage(scratch) == nullptr;
  (void)DecoderDestroy(decoder, scratch);
  const bool clean = !ErrorContextHasError(scratch);
  return declines && clean ? 1 : 0;
}

extern const ModuleRow kAbm;
extern const ModuleRow kDbm;
extern const ModuleRow kDwv;
extern const ModuleRow kDpk;

// An AOS member may be an ABM picture.
constexpr std::array<NestedOffer, 1> kAosOffers = {{{&kAbm, false}}};
// A DPK member may be a DPK again (one folder deeper), a DBM picture or a
// DWV sound; a picture or a sound stays in this archive's folder.
constexpr std::array<NestedOffer, 3> kDpkOffers = {{
    {&kDpk, true},
    {&kDbm, false},
    {&kDwv, false},
}};

const ModuleRow kAos{ModuleGroup::kArchive, "AOS", AosDecoderCreateFn, AosSalvageDecoderCreateFn,
                    kAosOffers, false, false, AosCertainlyDeclines};
const ModuleRow kDpk{ModuleGroup::kArchive, "DPK", DpkDecoderCreateFn, DpkSalvageDecoderCreateFn,
                    kDpkOffers, false, false, DpkCertainlyDeclines};
const ModuleRow kAbm{ModuleGroup::kConvert, "ABM", AbmDecoderCreateFn, AbmSalvageDecoderCreateFn,
                    {}, true, true, AbmCertainlyDeclines};
const ModuleRow kDbm{ModuleGroup::kConvert, "DBM", DbmDecoderCreateFn, nullptr, {}, true, true,
                    nullptr};
// A sound's decoder writes while it is expanded, so it stays in job order.
const ModuleRow kDwv{ModuleGroup::kConvert, "DWV", DwvDecoderCreateFn, nullptr, {}, true, false,
                    nullptr};

// Archives first, so that an archive is never taken for a picture.
const std::array<const ModuleRow*, 5> kTopLevel = {&kAos, &kDpk, &kAbm, &kDbm, &kDwv};
const std::array<ModuleRow, 5> kTopLevelRows = {kAos, kDpk, kAbm, kDbm, kDwv};

}  // namespace

std::span<const ModuleRow> TopLevelModules() { return kTopLevelRows; }

const ModuleRow* FindModule(const char* moduleName) {
  if (moduleName == nullptr) return nullptr;
  for (const ModuleRow* row : kTopLevel) {
    if (std::strcmp(row->moduleName, moduleName) == 0) return row;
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
