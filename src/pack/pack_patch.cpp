// An archive patched from an edited conversion folder. The job's plan of
// converting the old archive into an empty root says which file of the
// folder each member converts to; a member whose file is there is encoded
// back into its own format and encoding, every other member is copied byte
// for byte, and files that no member converts to are added at the end.
#include <cstring>

#include "core/byte_order.h"
#include "core/message.h"
#include "core/sjis.h"
#include "formats/abm/abm_encoder.h"
#include "formats/aos/aos.h"
#include "formats/aos/aos_writer.h"
#include "formats/dbm/dbm_encoder.h"
#include "formats/dpk/dpk.h"
#include "formats/dpk/dpk_writer.h"
#include "formats/dwv/dwv_encoder.h"
#include "job/module_table.h"
#include "job/plan.h"
#include "output/bitmap.h"
#include "output/output_path.h"
#include "output/png_reader.h"
#include "pack/pack_internal.h"
#include "pack/pack_output.h"
#include "pack/pack_pictures.h"
#include "platform/platform.h"

namespace norvane {
namespace {

// The small files a member may come back from whole (a DBM parts table).
constexpr uint64_t kMostTableBytes = 1u << 20;

struct PlanRow {
  TextHolder output;  // below the archive's own folder; none for a log line
  TextHolder member;  // the name path inside the archive
  PlannedKind kind = PlannedKind::kCopy;
  int32_t frame = -1;
};

struct PlanRows {
  MemVector<PlanRow> rows;
  TextHolder archiveFolder;  // the first component of the outputs
  bool failed = false;  // memory ran out
};

// Strips the first component (the archive's own folder below the root).
void TakeRow(void* user, const PlannedOutput& planned) {
  auto* rows = static_cast<PlanRows*>(user);
  if (planned.member == nullptr) return;
  PlanRow row;
  row.member.reset(TextDuplicate(planned.member));
  if (planned.output != nullptr) {
    const int64_t slash = SjisFindFirst(planned.output, '\\');
    if (slash > 0 && rows->archiveFolder == nullptr) {
      rows->archiveFolder.reset(TextDuplicate(planned.output));
      if (rows->archiveFolder == nullptr) {
        rows->failed = true;
      } else {
        rows->archiveFolder.get()[slash] = '\0';
      }
    }
    row.output.reset(TextDuplicate(slash >= 0 ? planned.output + slash + 1 : planned.output));
    if (row.output == nullptr) rows->failed = true;
  }
  row.kind = planned.kind;
  row.frame = planned.frame;
  if (row.member == nullptr || !rows->rows.PushBack(std::move(row))) rows->failed = true;
}

// A member of an old archive, as its index holds it.
struct OldMember {
  TextHolder stored;    // the name bytes as stored
  TextHolder itemName;  // the name the conversion uses
  uint64_t offset = 0;  // from the old file's first byte
  uint64_t size = 0;
};

// What the new archive holds for a member.
struct NewMember {
  ArchiveSource source;
  MemObjectHolder<PackDpkTree> nested;  // a nested archive written anew
};

struct Patch {
  const PackRequest* request = nullptr;
  ErrorContext* errors = nullptr;
  Stream* old = nullptr;
  PackNode folder;
  PlanRows plan;
  size_t cursor = 0;  // the next plan row
  PackScratch scratch;
  uint64_t scratchEnd = 0;
  bool scratchMade = false;
  MemVector<TextHolder> texts;  // names the entries point to
  MemVector<NewMember> topLevel;
};

const char* KeepText(Patch* patch, TextHolder text) {
  if (text == nullptr) return nullptr;
  const char* kept = text.get();
  if (!patch->texts.PushBack(std::move(text))) return nullptr;
  return kept;
}

int MemoryFailed(Patch* patch) {
  ErrorContextSetMemoryError(patch->errors, SJIS_TEXT("書庫一覧(書庫更新)"), 0);
  return 0;
}

// The node of a path below the folder ('\'-separated); none when there is
// none.
PackNode* FindNode(PackNode* node, const char* relative) {
  TextHolder copy(TextDuplicate(relative));
  if (copy == nullptr) return nullptr;
  char* part = copy.get();
  for (;;) {
    const int64_t slash = SjisFindFirst(part, '\\');
    if (slash >= 0) part[slash] = '\0';
    PackNode* found = nullptr;
    for (PackNode& child : node->children) {
      if (std::strcmp(child.name.get(), part) == 0) found = &child;
    }
    if (found == nullptr) return nullptr;
    if (slash < 0) return found;
    node = found;
    part += slash + 1;
  }
}

// The file a picture row converts to: its own name, or the same name with
// the other picture extension (the folder may come from either image mode).
PackNode* FindPictureFile(Patch* patch, const char* output) {
  PackNode* node = FindNode(&patch->folder, output);
  if (node != nullptr && !node->folder) return node;
  const size_t length = TextLength(output);
  if (length < 4 || output[length - 4] != '.') return nullptr;
  TextHolder other(TextDuplicate(output));
  if (other == nullptr) return nullptr;
  const bool bmp = std::strcmp(output + length - 4, ".bmp") == 0;
  std::memcpy(other.get() + length - 4, bmp ? ".png" : ".bmp", 4);
  node = FindNode(&patch->folder, other.get());
  return node != nullptr && !node->folder ? node : nullptr;
}

// The rows of the member at name path; the cursor moves past them.
void TakeRows(Patch* patch, const char* namePath, size_t* first, size_t* count) {
  *first = patch->cursor;
  while (patch->cursor < patch->plan.rows.size() &&
         std::strcmp(patch->plan.rows[patch->cursor].member.get(), namePath) == 0) {
    ++patch->cursor;
  }
  *count = patch->cursor - *first;
}

// Whether a row is a nested member's (its name path starts with prefix
// followed by '\').
bool RowBelow(const Patch* patch, const char* prefix) {
  if (patch->cursor >= patch->plan.rows.size()) return false;
  const char* member = patch->plan.rows[patch->cursor].member.get();
  const size_t length = TextLength(prefix);
  return std::strncmp(member, prefix, length) == 0 && member[length] == '\\';
}

// Makes the scratch file on first use and puts its position at its end.
int ScratchAtEnd(Patch* patch) {
  if (!patch->scratchMade) {
    if (!patch->scratch.Create(patch->request->output, 0, patch->errors)) return 0;
    patch->scratchMade = true;
  }
  if (!StreamSeek(patch->scratch.stream(), static_cast<int64_t>(patch->scratchEnd),
                  StreamSeekBegin)) {
    ErrorContextSetError(patch->errors, SJIS_TEXT("作業ファイルの書き込みに失敗しました"));
    return 0;
  }
  return 1;
}

// Takes what was written to the scratch file since start as the member.
int ScratchMember(Patch* patch, NewMember* member) {
  uint64_t end = 0;
  if (!StreamTell(patch->scratch.stream(), &end)) {
    ErrorContextSetError(patch->errors, SJIS_TEXT("作業ファイルの書き込みに失敗しました"));
    return 0;
  }
  member->source.stream = patch->scratch.stream();
  member->source.offset = patch->scratchEnd;
  member->source.size = end - patch->scratchEnd;
  member->source.path = nullptr;
  member->source.wholeFile = false;
  patch->scratchEnd = end;
  return 1;
}

int SeekOld(Patch* patch, const OldMember& old) {
  if (!StreamSeek(patch->old, static_cast<int64_t>(old.offset), StreamSeekBegin)) {
    PackRecordNamed(patch->errors, SJIS_TEXT("元の書庫が読み込めません"), patch->request->base);
    return 0;
  }
  return 1;
}

// The module of the conversion that takes the member, among the offers of
// its archive's module; none when it is copied as a file.
const ModuleRow* TakingModule(Patch* patch, const ModuleRow& archive, const OldMember& old) {
  for (const NestedOffer& offer : archive.offers) {
    if (!SeekOld(patch, old)) return nullptr;
    DecoderObject* decoder =
        offer.module->create(old.itemName.get(), patch->old, old.size, nullptr, patch->errors);
    if (decoder != nullptr) {
      (void)DecoderDestroy(decoder, patch->errors);
      ErrorContextClearError(patch->errors);
      return offer.module;
    }
    ErrorContextClearError(patch->errors);
  }
  return nullptr;
}

bool SamePicture(const Picture& a, const Picture& b) {
  return a.width == b.width && a.height == b.height && a.bitCount == b.bitCount &&
         a.palette.size() == b.palette.size() && a.pixels.size() == b.pixels.size() &&
         (a.palette.size() == 0 || std::memcmp(a.palette.data(), b.palette.data(), a.palette.size()) == 0) &&
         (a.pixels.size() == 0 || std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0);
}

// Reads a whole small file (a parts table) into bytes.
int ReadSmallFile(Patch* patch, const PackNode& node, MemBuffer* bytes) {
  if (node.size > kMostTableBytes) {
    PackRecordNamed(patch->errors, SJIS_TEXT("ファイルが大きすぎます"), node.path.get());
    return 0;
  }
  StreamHolder stream(FileStreamCreate());
  if (stream == nullptr || !bytes->Allocate(static_cast<size_t>(node.size)) ||
      !StreamOpen(stream.get(), node.path.get(), StreamAccessRead, StreamOpenExisting) ||
      StreamRead(stream.get(), bytes->data(), static_cast<uint32_t>(node.size)) != node.size) {
    PackRecordNamed(patch->errors, SJIS_TEXT("ファイルが読み込めません"), node.path.get());
    return 0;
  }
  return 1;
}

// A picture or sound member: encoded back when a file of its rows is in the
// folder, otherwise copied.
int PatchConverted(Patch* patch, const ModuleRow& module, const OldMember& old, size_t first,
                   size_t count, NewMember* member) {
  const bool sound = std::strcmp(module.moduleName, "DWV") == 0;
  MemVector<Picture> pictures;
  MemVector<const Picture*> pointers;
  if (!pictures.Reserve(count) || !pointers.Reserve(count)) return MemoryFailed(patch);
  MemVector<const char*> files;  // the file of each picture
  if (!files.Reserve(count)) return MemoryFailed(patch);
  const PackNode* wave = nullptr;
  const PackNode* table = nullptr;
  const char* named = nullptr;  // the file messages name
  bool any = false;
  for (size_t k = 0; k < count; ++k) {
    const PlanRow& row = patch->plan.rows[first + k];
    (void)pointers.PushBack(nullptr);
    (void)pictures.PushBack(Picture{});
    (void)files.PushBack(nullptr);
    if (row.output == nullptr) continue;
    PackNode* node = row.kind == PlannedKind::kPicture ? FindPictureFile(patch, row.output.get())
                                                       : FindNode(&patch->folder, row.output.get());
    if (node == nullptr || node->folder) continue;
    node->claimed = true;
    any = true;
    named = node->path.get();
    if (sound) {
      wave = node;
    } else if (row.kind == PlannedKind::kPicture) {
      if (!PackReadPicture(node->path.get(), &pictures[k], patch->errors)) return 0;
      pointers[k] = &pictures[k];
      files[k] = node->path.get();
    } else {
      table = node;
    }
  }
  if (!any) return 1;  // copied as it is
  if (!ScratchAtEnd(patch) || !SeekOld(patch, old)) return 0;
  Stream* output = patch->scratch.stream();
  int encoded = 0;
  if (sound) {
    StreamHolder stream(FileStreamCreate());
    if (stream == nullptr ||
        !StreamOpen(stream.get(), wave->path.get(), StreamAccessRead, StreamOpenExisting)) {
      PackRecordNamed(patch->errors, SJIS_TEXT("ファイルが読み込めません"), wave->path.get());
      return 0;
    }
    encoded = DwvReencode(output, patch->old, old.size, stream.get(), kWholeStream, patch->errors);
  } else {
    MemBuffer tableBytes;
    if (table != nullptr && !ReadSmallFile(patch, *table, &tableBytes)) return 0;
    const bool abm = std::strcmp(module.moduleName, "ABM") == 0;
    auto reencode = [&](const Picture* const* chosen) {
      if (abm) {
        return AbmReencode(output, patch->old, old.size, chosen, static_cast<uint32_t>(count),
                           patch->errors);
      }
      return DbmReencode(output, patch->old, old.size, chosen, static_cast<uint32_t>(count),
                         table != nullptr ? tableBytes.data() : nullptr,
                         static_cast<uint32_t>(tableBytes.size()), patch->errors);
    };
    encoded = reencode(pointers.data());
    if (!encoded) {
      // The message says what did not fit, not which picture: each edited
      // picture alone tells.
      MemVector<const Picture*> alone;
      if (!alone.Reserve(count)) return MemoryFailed(patch);
      for (size_t k = 0; k < count; ++k) (void)alone.PushBack(nullptr);
      for (size_t k = 0; k < count; ++k) {
        if (pointers[k] == nullptr) continue;
        alone[k] = pointers[k];
        TextHolder message(TextDuplicate(ErrorContextMessage(patch->errors)));
        ErrorContextClearError(patch->errors);
        const bool fits = ScratchAtEnd(patch) && SeekOld(patch, old) && reencode(alone.data());
        alone[k] = nullptr;
        if (!fits) {
          named = files[k];
          break;
        }
        ErrorContextClearError(patch->errors);
        if (message != nullptr) ErrorContextSetError(patch->errors, message.get());
      }
    }
  }
  if (!encoded) {
    PackNameTheFile(patch->errors, named);
    return 0;
  }
  return ScratchMember(patch, member);
}

// A member no module takes, written as a file: the file in the folder is
// stored as it is, unless it holds what the member already holds. A BMP
// member whose picture came back as PNG is stored as BMP again.
int PatchFile(Patch* patch, const OldMember& old, size_t first, size_t count, NewMember* member) {
  if (count == 0 || patch->plan.rows[first].output == nullptr) return 1;
  const PlanRow& row = patch->plan.rows[first];
  const bool picture = row.kind == PlannedKind::kPicture;
  PackNode* node = picture ? FindPictureFile(patch, row.output.get())
                           : FindNode(&patch->folder, row.output.get());
  if (node == nullptr || node->folder) return 1;
  node->claimed = true;
  if (picture) {
    Picture edited;
    if (!PackReadPicture(node->path.get(), &edited, patch->errors)) return 0;
    if (old.size <= UINT32_MAX) {
      MemBuffer bytes;
      if (!bytes.Allocate(static_cast<size_t>(old.size)) || !SeekOld(patch, old) ||
          StreamRead(patch->old, bytes.data(), static_cast<uint32_t>(old.size)) != old.size) {
        return MemoryFailed(patch);
      }
      Picture before;
      ErrorContextClearError(patch->errors);
      if (BmpReadPicture(bytes.data(), old.size, &before, patch->errors) &&
          SamePicture(before, edited)) {
        return 1;  // unchanged: the member's own bytes
      }
      ErrorContextClearError(patch->errors);
    }
    if (!ScratchAtEnd(patch)) return 0;
    if (!PictureWriteBmp(patch->scratch.stream(), edited)) {
      ErrorContextSetError(patch->errors, SJIS_TEXT("作業ファイルの書き込みに失敗しました"));
      return 0;
    }
    return ScratchMember(patch, member);
  }
  const char* name = member->source.name;
  const bool storedName = member->source.storedName;
  member->source = PackFileSource(*node, name);
  member->source.storedName = storedName;
  return 1;
}

bool AnyClaimed(const PackNode& node) {
  if (node.claimed) return true;
  for (const PackNode& child : node.children) {
    if (AnyClaimed(child)) return true;
  }
  return false;
}

// The files no member converts to, in name order: below a folder that holds
// converted files, under their path below the folder; a folder of new files
// alone, in a DPK, as a nested archive.
// below: the folder the archive's names start from (none: the folder
// packed). The files taken are marked, so that an outer archive does not
// take them again.
int AddUnclaimed(Patch* patch, PackNode& node, bool dpk, const char* below,
                 MemVector<NewMember>* members) {
  const size_t skip = below != nullptr ? TextLength(below) + 1 : 0;
  for (PackNode& child : node.children) {
    if (child.claimed) continue;
    NewMember member;
    if (!child.folder) {
      member.source = PackFileSource(child, child.relative.get() + skip);
      child.claimed = true;
    } else if (dpk && !AnyClaimed(child)) {
      member.nested.reset(MemNew<PackDpkTree>());
      if (member.nested == nullptr) return MemoryFailed(patch);
      if (!PackDpkTreeOfFolder(child, member.nested.get(), patch->errors)) return 0;
      member.source = PackFileSource(child, child.name.get());
      member.source.path = nullptr;
      child.claimed = true;
    } else {
      if (!AddUnclaimed(patch, child, dpk, below, members)) return 0;
      continue;
    }
    if (!members->PushBack(std::move(member))) return MemoryFailed(patch);
  }
  return 1;
}

int PatchArchive(Patch* patch, const ModuleRow& module, uint64_t start, uint64_t length,
                 const char* prefix, const char* folder, MemVector<NewMember>* members, AosIndexVersion* version,
                 uint8_t* v2Header);

// A nested archive: written anew when anything in it changed, otherwise
// copied whole.
int PatchNested(Patch* patch, const ModuleRow& module, const OldMember& old, const char* namePath,
                const char* folder, NewMember* member) {
  // Its members are written into a folder named after it, '.' made '_'.
  TextHolder own(folder[0] != 0 ? TextConcat(folder, "\\", old.itemName.get())
                                : TextDuplicate(old.itemName.get()));
  if (own == nullptr) return MemoryFailed(patch);
  SjisReplaceByte(own.get(), '.', '_');
  own.reset(SystemFolders(own.get(), TextLength(own.get())));
  if (own == nullptr) return MemoryFailed(patch);
  MemVector<NewMember> children;
  if (!PatchArchive(patch, module, old.offset, old.size, namePath, own.get(), &children, nullptr,
                    nullptr)) {
    return 0;
  }
  // Files new in its folder join it.
  PackNode* node = FindNode(&patch->folder, own.get());
  if (node != nullptr && node->folder && !AddUnclaimed(patch, *node, true, own.get(), &children)) {
    return 0;
  }
  bool changed = false;
  for (const NewMember& child : children) {
    changed = changed || child.nested != nullptr || child.source.stream != patch->old;
  }
  if (!changed) return 1;
  MemObjectHolder<PackDpkTree> tree(MemNew<PackDpkTree>());
  if (tree == nullptr || !tree->entries.Reserve(children.size())) return MemoryFailed(patch);
  for (NewMember& child : children) {
    DpkWriteEntry entry;
    entry.source = child.source;
    if (child.nested != nullptr) {
      entry.nested = true;
      entry.children = child.nested->entries.data();
      entry.childCount = static_cast<uint32_t>(child.nested->entries.size());
      if (!tree->subtrees.PushBack(std::move(child.nested))) return MemoryFailed(patch);
    }
    (void)tree->entries.PushBack(entry);
  }
  member->nested = std::move(tree);
  return 1;
}

// Reads the index of the archive in [start, start + length) of the old file.
int ReadIndex(Patch* patch, const ModuleRow& module, uint64_t start, uint64_t length,
              MemVector<OldMember>* members, AosIndexVersion* version, uint8_t* v2Header) {
  if (!StreamSeek(patch->old, static_cast<int64_t>(start), StreamSeekBegin)) {
    PackRecordNamed(patch->errors, SJIS_TEXT("元の書庫が読み込めません"), patch->request->base);
    return 0;
  }
  DecoderObject* decoder = module.create("", patch->old, length, nullptr, patch->errors);
  if (decoder == nullptr) {
    if (!ErrorContextHasError(patch->errors)) {
      PackRecordNamed(patch->errors, SJIS_TEXT("元の書庫がこの形式ではありません"),
                      patch->request->base);
    }
    return 0;
  }
  DecoderHolder holder(decoder, DecoderDestroyer{patch->errors});
  const uint32_t count = DecoderObjectItemCount(decoder);
  if (!members->Reserve(count)) return MemoryFailed(patch);
  const bool aos = std::strcmp(module.moduleName, "AOS") == 0;
  auto* aosDecoder = aos ? static_cast<AosDecoder*>(decoder) : nullptr;
  auto* dpkDecoder = aos ? nullptr : static_cast<DpkDecoder*>(decoder);
  if (aosDecoder != nullptr && version != nullptr) *version = aosDecoder->version;
  for (uint32_t i = 0; i < count; ++i) {
    OldMember member;
    member.itemName = DecoderObjectItemName(decoder, i);
    char stored[kAosV2NameSize + 1] = {};
    if (aosDecoder != nullptr && aosDecoder->version == AosIndexVersion::kV2) {
      const uint8_t* entry = aosDecoder->v2Records.data() + size_t{kAosV2EntrySize} * i;
      std::memcpy(stored, entry, kAosV2NameSize);
      member.offset = start + ReadU32Le(entry + 32);
      member.size = ReadU32Le(entry + 36);
    } else if (aosDecoder != nullptr) {
      const AosV1Entry& entry = aosDecoder->v1Entries[i];
      std::memcpy(stored, entry.name, kAosV1NameSize);
      member.offset = start + entry.position;
      member.size = entry.size;
    } else {
      const DpkIndexEntry& entry = dpkDecoder->index[i];
      std::memcpy(stored, entry.name, kDpkNameSize);
      member.offset = start + entry.offset;
      member.size = entry.size;
    }
    member.stored.reset(TextDuplicate(stored));
    if (member.itemName == nullptr || member.stored == nullptr) return MemoryFailed(patch);
    (void)members->PushBack(std::move(member));
  }
  if (aosDecoder != nullptr && aosDecoder->version == AosIndexVersion::kV2 && v2Header != nullptr) {
    if (!StreamSeek(patch->old, static_cast<int64_t>(start), StreamSeekBegin) ||
        StreamRead(patch->old, v2Header, kAosV2HeaderSize) != kAosV2HeaderSize) {
      PackRecordNamed(patch->errors, SJIS_TEXT("元の書庫が読み込めません"), patch->request->base);
      return 0;
    }
  }
  return 1;
}

int PatchArchive(Patch* patch, const ModuleRow& module, uint64_t start, uint64_t length,
                 const char* prefix, const char* folder, MemVector<NewMember>* members,
                 AosIndexVersion* version, uint8_t* v2Header) {
  MemVector<OldMember> old;
  if (!ReadIndex(patch, module, start, length, &old, version, v2Header)) return 0;
  if (!members->Reserve(old.size())) return MemoryFailed(patch);
  for (OldMember& entry : old) {
    const char* namePath =
        KeepText(patch, TextHolder(prefix[0] != 0 ? TextConcat(prefix, "\\", entry.itemName.get())
                                                  : TextDuplicate(entry.itemName.get())));
    if (namePath == nullptr) return MemoryFailed(patch);
    NewMember member;
    member.source.name = entry.stored.get();
    member.source.storedName = true;
    member.source.shown = namePath;
    member.source.stream = patch->old;
    member.source.offset = entry.offset;
    member.source.size = entry.size;
    const ModuleRow* taking = TakingModule(patch, module, entry);
    size_t first = 0;
    size_t count = 0;
    TakeRows(patch, namePath, &first, &count);
    int done = 0;
    if (taking != nullptr && !taking->offers.empty()) {
      done = PatchNested(patch, *taking, entry, namePath, folder, &member);
      size_t after = 0;
      TakeRows(patch, namePath, &after, &count);
    } else if (taking != nullptr) {
      done = PatchConverted(patch, *taking, entry, first, count, &member);
    } else {
      done = PatchFile(patch, entry, first, count, &member);
    }
    // Rows of members below this one that the walk did not reach.
    while (RowBelow(patch, namePath)) ++patch->cursor;
    if (!done) return 0;
    // The names live as long as the patch.
    member.source.name = KeepText(patch, std::move(entry.stored));
    if (member.source.name == nullptr) return MemoryFailed(patch);
    (void)members->PushBack(std::move(member));
  }
  return 1;
}

// The plan of converting the old archive into an empty scratch root beside
// the output, which it leaves empty.
int MakePlan(Patch* patch) {
  const PackRequest& request = *patch->request;
  TextHolder root(TextConcat(request.output, ".norvane-plan"));
  const size_t baseLength = TextLength(request.base);
  MemBuffer selection;
  if (root == nullptr || !selection.Allocate(baseLength + 2)) return MemoryFailed(patch);
  std::memcpy(selection.data(), request.base, baseLength);
  selection.data()[baseLength] = 0;
  selection.data()[baseLength + 1] = 0;
  if (!platform::CreateFolder(root.get())) {
    PackRecordNamed(patch->errors, SJIS_TEXT("作業フォルダが作成できません"), root.get());
    return 0;
  }
  JobRequest job;
  job.selection = reinterpret_cast<const char*>(selection.data());
  job.outputRoot = root.get();
  job.maxPixels = request.maxPixels;
  job.jobs = 1;  // the plan needs none of the workers
  PlanListener listener{TakeRow, &patch->plan};
  const int planned = JobPlan(job, listener);
  (void)platform::RemoveFolder(root.get());
  if (patch->plan.failed) return MemoryFailed(patch);
  if (!planned) {
    PackRecordNamed(patch->errors, SJIS_TEXT("元の書庫が読み込めません"), request.base);
    return 0;
  }
  return 1;
}

}  // namespace

int PackPatch(const PackRequest& request, ErrorContext* errorContext) {
  if (request.inputCount != 1 || request.inputs == nullptr) {
    ErrorContextSetError(errorContext, SJIS_TEXT("変換結果のフォルダを一つ指定してください"));
    return 0;
  }
  const PackArchiveKind kind = PackArchiveKindOf(request.output);
  if (kind != PackArchiveKindOf(request.base)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("出力先の拡張子が元の書庫と違います"));
    return 0;
  }
  Patch patch;
  patch.request = &request;
  patch.errors = errorContext;
  if (!PackReadFolder(request.inputs[0], &patch.folder, errorContext)) return 0;
  StreamHolder old(FileStreamCreate());
  uint64_t oldSize = 0;
  if (old == nullptr || !StreamOpen(old.get(), request.base, StreamAccessRead, StreamOpenExisting) ||
      !StreamSize(old.get(), &oldSize)) {
    PackRecordNamed(errorContext, SJIS_TEXT("元の書庫が読み込めません"), request.base);
    return 0;
  }
  patch.old = old.get();
  if (!MakePlan(&patch)) return 0;
  const ModuleRow* module = FindModule(kind == PackArchiveKind::kAos ? "AOS" : "DPK");
  if (module == nullptr) return 0;
  MemVector<NewMember> members;
  AosWriteOptions options;
  uint8_t header[kAosV2HeaderSize] = {};
  if (!PatchArchive(&patch, *module, 0, oldSize, "", "", &members, &options.version, header)) {
    return 0;
  }
  // The folder the conversion writes for the archive, given one level too
  // high: every file would be added as new, none converted back.
  if (!AnyClaimed(patch.folder) && patch.plan.archiveFolder != nullptr &&
      PackFindChild(patch.folder, patch.plan.archiveFolder.get()) != nullptr) {
    TextHolder meant(TextConcat(request.inputs[0], "\\", patch.plan.archiveFolder.get()));
    PackRecordNamed(errorContext, SJIS_TEXT("変換結果はこの下のフォルダにあります"),
                    meant != nullptr ? meant.get() : request.inputs[0]);
    return 0;
  }
  if (!AddUnclaimed(&patch, patch.folder, kind == PackArchiveKind::kDpk, nullptr, &members)) {
    return 0;
  }
  if (options.version == AosIndexVersion::kV2) options.v2Header = header;
  PackOutput output;
  if (kind == PackArchiveKind::kAos) {
    MemVector<ArchiveSource> sources;
    if (!sources.Reserve(members.size())) return MemoryFailed(&patch);
    for (const NewMember& member : members) (void)sources.PushBack(member.source);
    const auto count = static_cast<uint32_t>(sources.size());
    if (!AosCheckArchive(sources.data(), count, options, errorContext) ||
        !output.Begin(request.output, errorContext) ||
        !AosWriteArchive(sources.data(), count, options, output.stream(), errorContext)) {
      return 0;
    }
  } else {
    PackDpkTree tree;
    if (!tree.entries.Reserve(members.size())) return MemoryFailed(&patch);
    for (const NewMember& member : members) {
      DpkWriteEntry entry;
      entry.source = member.source;
      if (member.nested != nullptr) {
        entry.nested = true;
        entry.children = member.nested->entries.data();
        entry.childCount = static_cast<uint32_t>(member.nested->entries.size());
      }
      (void)tree.entries.PushBack(entry);
    }
    const auto count = static_cast<uint32_t>(tree.entries.size());
    if (DpkArchiveSize(tree.entries.data(), count, errorContext) == 0 ||
        !output.Begin(request.output, errorContext) ||
        !DpkWriteArchive(tree.entries.data(), count, output.stream(), errorContext)) {
      return 0;
    }
  }
  return output.Commit(errorContext);
}

}  // namespace norvane
