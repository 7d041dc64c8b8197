// An archive patched from an edited conversion folder. The conversion's own
// walk of the old archive, run as a plan, names the file of the folder that
// each member converts to (the naming the conversion used: underscores,
// numbered folders beside the folder given, cleaned names), and on the
// workers compares each file with what converting the member now would
// write. A member none of whose files differ is copied as stored, a nested
// archive none of whose members changed likewise; only a member with an
// edited file is encoded again, and files that no member converts to are
// added at the end.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/content_writer.h"
#include "core/message.h"
#include "core/name_map.h"
#include "core/path_manager.h"
#include "core/sjis.h"
#include "job/module_table.h"
#include "job/plan.h"
#include "output/bitmap.h"
#include "output/output_path.h"
#include "pack/pack_internal.h"
#include "pack/pack_output.h"
#include "pack/pack_pictures.h"
#include "platform/platform.h"

namespace norvane {
namespace {

// The small files a member may come back from whole (a DBM parts table).
constexpr uint64_t kMostTableBytes = 1u << 20;
// The conversion's numbered folders: the folder itself, then 01 to 99.
constexpr int kFolderNumbers = 100;
// The files one output may be found as: its own name, and its stem with
// the picture extensions an editor may save it under.
constexpr uint32_t kMostCandidates = 10;
constexpr const char* kPictureExtensions[] = {"bmp", "png", "jpg", "jpeg", "gif",
                                              "tif", "tiff", "webp", "tga"};

// The extension of a name's last component without its dot; none when it
// has none.
const char* ExtensionOf(const char* path) {
  const int64_t slash = SjisFindLast(path, '\\');
  const char* name = slash >= 0 ? path + slash + 1 : path;
  const int64_t dot = SjisFindLast(name, '.');
  return dot > 0 ? name + dot + 1 : nullptr;
}

bool IsPictureExtension(const char* extension) {
  if (extension == nullptr) return false;
  for (const char* known : kPictureExtensions) {
    if (SjisCompareNoCase(extension, known) == 0) return true;
  }
  return false;
}

// A copy of path without its picture extension (and its dot); none when it
// has none or memory ran out.
TextHolder PictureStem(const char* path) {
  const char* extension = ExtensionOf(path);
  if (!IsPictureExtension(extension)) return nullptr;
  TextHolder stem(TextDuplicate(path));
  if (stem != nullptr) stem.get()[extension - path - 1] = '\0';
  return stem;
}

struct Candidates {
  PackNode* nodes[kMostCandidates] = {};
  uint32_t count = 0;

  void Add(PackNode* node) {
    if (node == nullptr || count == kMostCandidates) return;
    for (uint32_t k = 0; k < count; ++k) {
      if (nodes[k] == node) return;
    }
    nodes[count++] = node;
  }
};

// The files of one folder the conversion wrote into, by their path below
// it in the form the system keeps (the form its listing gives).
struct FolderIndex {
  PackNode root;
  bool present = false;
  NameMap<PackNode*> files;
  NameMap<Candidates> stems;  // pictures by the path without their extension
};

int IndexFiles(FolderIndex* index, PackNode& node, ErrorContext* errorContext) {
  for (PackNode& child : node.children) {
    if (child.folder) {
      if (!IndexFiles(index, child, errorContext)) return 0;
      continue;
    }
    if (!index->files.Add(child.relative.get(), &child)) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("ファイル一覧(書庫更新)"), 0);
      return 0;
    }
    TextHolder stem(PictureStem(child.relative.get()));
    if (stem == nullptr) continue;
    if (!index->stems.Add(stem.get(), Candidates{})) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("ファイル一覧(書庫更新)"), 0);
      return 0;
    }
    index->stems.Find(stem.get())->Add(&child);
  }
  return 1;
}

int ReadIndexedFolder(FolderIndex* index, const char* path, ErrorContext* errorContext) {
  if (!PackReadFolder(path, &index->root, errorContext)) return 0;
  index->present = true;
  return IndexFiles(index, index->root, errorContext);
}

// One output of the plan.
struct PatchRow {
  MemVector<uint32_t> index;  // the member's index path
  const char* moduleName = nullptr;  // the module table's own text
  PlannedKind kind = PlannedKind::kMember;
  int32_t frame = -1;
  Candidates files;
  uint32_t differs = 0;  // bit k: files.nodes[k] is not what converting gives
};

// A member that the conversion opened as an archive.
struct OpenedArchive {
  MemVector<uint32_t> index;
  TextHolder folder;  // below the archive's own folder, with its final '\'
  const ModuleRow* module = nullptr;
};

bool SameIndex(const MemVector<uint32_t>& a, const MemVector<uint32_t>& b) {
  return a.size() == b.size() &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(uint32_t)) == 0);
}

// Whether index lies below prefix (is prefix, or a member inside it).
bool IndexWithin(const MemVector<uint32_t>& index, const MemVector<uint32_t>& prefix) {
  return index.size() >= prefix.size() &&
         (prefix.size() == 0 ||
          std::memcmp(index.data(), prefix.data(), prefix.size() * sizeof(uint32_t)) == 0);
}

bool IndexBefore(const OpenedArchive& a, const OpenedArchive& b) {
  const size_t common = std::min(a.index.size(), b.index.size());
  for (size_t k = 0; k < common; ++k) {
    if (a.index[k] != b.index[k]) return a.index[k] < b.index[k];
  }
  return a.index.size() < b.index.size();
}

int CopyIndex(MemVector<uint32_t>* to, const uint32_t* index, uint32_t depth) {
  if (!to->Reserve(depth)) return 0;
  for (uint32_t k = 0; k < depth; ++k) (void)to->PushBack(index[k]);
  return 1;
}

// A member of an old archive, as its index holds it.
struct OldMember {
  TextHolder stored;    // the name bytes as stored
  uint64_t offset = 0;  // from the old file's first byte
  uint64_t size = 0;
};

// What the new archive holds for a member.
struct NewMember {
  ArchiveSource source;
  MemObjectHolder<PackEntryTree> nested;  // a nested archive written anew
};

struct Patch {
  const PackRequest* request = nullptr;
  ErrorContext* errors = nullptr;
  Stream* old = nullptr;
  // The folder given (0) and the numbered folders beside it (1 to 99), as
  // the conversion's archive folder and its numbered ones.
  FolderIndex folders[kFolderNumbers];
  TextHolder archiveFolder;  // the first component of the plan's outputs
  size_t archiveFolderLength = 0;
  MemVector<PatchRow> rows;
  size_t cursor = 0;  // the next row
  MemVector<OpenedArchive> archives;  // sorted by index path once planned
  size_t archiveCursor = 0;
  bool planFailed = false;  // memory ran out in the plan's callbacks
  PackScratch scratch;
  uint64_t scratchEnd = 0;
  bool scratchMade = false;
  MemVector<TextHolder> texts;  // names the entries point to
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

// The files an output of the plan may be found as, in a fixed order: the
// one of its own name first, then those of its stem with a picture
// extension in name order. belowRoot is "<archive folder>[NN]\<path>".
Candidates FindCandidates(Patch* patch, const char* belowRoot, PlannedKind kind) {
  Candidates found;
  const size_t length = patch->archiveFolderLength;
  const int64_t slash = SjisFindFirst(belowRoot, '\\');
  if (slash < 0 || static_cast<size_t>(slash) < length) return found;
  int number = 0;
  if (static_cast<size_t>(slash) == length + 2 && belowRoot[length] >= '0' &&
      belowRoot[length] <= '9' && belowRoot[length + 1] >= '0' && belowRoot[length + 1] <= '9') {
    number = (belowRoot[length] - '0') * 10 + (belowRoot[length + 1] - '0');
  } else if (static_cast<size_t>(slash) != length) {
    return found;
  }
  FolderIndex& folder = patch->folders[number];
  if (!folder.present) return found;
  TextHolder top(TextDuplicate(belowRoot));
  if (top == nullptr) return found;
  top.get()[length] = '\0';
  TextHolder topForm(platform::SystemNameForm(top.get()));
  if (topForm == nullptr || !SameSystemName(topForm.get(), patch->archiveFolder.get())) {
    return found;
  }
  TextHolder path(platform::SystemNameForm(belowRoot + slash + 1));
  if (path == nullptr) return found;
  if (PackNode* const* exact = folder.files.Find(path.get())) found.Add(*exact);
  if (kind == PlannedKind::kPicture) {
    TextHolder stem(PictureStem(path.get()));
    const Candidates* same = stem != nullptr ? folder.stems.Find(stem.get()) : nullptr;
    if (same != nullptr) {
      for (uint32_t k = 0; k < same->count; ++k) found.Add(same->nodes[k]);
    }
  }
  return found;
}

// A stream that takes what a writer writes and compares it with a file's
// bytes at the same place; it refuses the first write that differs, so the
// writer stops there.
class ComparingStream final : public WriteOnlyStream {
 public:
  ComparingStream(Stream* file, uint64_t size) : file_(file), size_(size) {}

  bool Same() const { return !differs_ && End() == size_; }

 private:
  bool Take(uint64_t position, const void* bytes, uint32_t count) override {
    if (differs_ || position + count > size_ ||
        (buffer_.empty() && !buffer_.Allocate(kPieceBytes)) ||
        !StreamSeek(file_, static_cast<int64_t>(position), StreamSeekBegin)) {
      differs_ = true;
    }
    // In pieces, so that a picture written in one call needs no copy of it.
    const auto* wanted = static_cast<const uint8_t*>(bytes);
    for (uint32_t done = 0; done < count && !differs_;) {
      const uint32_t piece = std::min(count - done, kPieceBytes);
      differs_ = StreamRead(file_, buffer_.data(), piece) != piece ||
                 std::memcmp(buffer_.data(), wanted + done, piece) != 0;
      done += piece;
    }
    return !differs_;
  }

  static constexpr uint32_t kPieceBytes = 256 * 1024;

  Stream* file_;
  uint64_t size_;
  MemBuffer buffer_;
  bool differs_ = false;
};

bool BytesMatch(const PackNode& node, ContentWriter& writer) {
  StreamHolder file(FileStreamCreate());
  if (file == nullptr ||
      !StreamOpen(file.get(), node.path.get(), StreamAccessRead, StreamOpenExisting)) {
    return false;
  }
  ComparingStream compare(file.get(), node.size);
  return writer.Write(&compare, nullptr) && compare.Same();
}

// Whether a file of the folder holds what converting the output now gives:
// the same bytes, or for a picture the same pixels (a picture saved again by
// an editor, or in the other picture format).
bool SameAsConverted(const Patch* patch, const PackNode& node, PlannedKind kind,
                     ContentWriter& writer) {
  const char* own = writer.Extension();
  const char* extension = ExtensionOf(node.path.get());
  const bool sameKind = own == nullptr || (extension != nullptr && SjisCompareNoCase(own + 1, extension) == 0);
  if (kind != PlannedKind::kPicture) return BytesMatch(node, writer);
  if (sameKind && BytesMatch(node, writer)) return true;
  const Picture* converted = writer.DecodedPicture();
  if (converted == nullptr) return false;
  ErrorContextHolder errors(ErrorContextCreate(0));
  if (errors == nullptr) return false;
  ErrorContextSetPixelLimit(errors.get(), ErrorContextPixelLimit(patch->errors));
  Picture edited;
  return PackReadPicture(node.path.get(), &edited, errors.get()) &&
         PictureSamePixels(*converted, edited);
}

int CheckRow(void* user, const PlannedRow& row, ContentWriter& writer) {
  auto* patch = static_cast<Patch*>(user);
  const Candidates files = FindCandidates(patch, row.belowRoot, row.kind);
  int differs = 0;
  for (uint32_t k = 0; k < files.count; ++k) {
    if (!SameAsConverted(patch, *files.nodes[k], row.kind, writer)) differs |= 1 << k;
  }
  return differs;
}

void TakeRow(void* user, const PlannedOutput& planned) {
  auto* patch = static_cast<Patch*>(user);
  if (planned.output == nullptr || planned.memberDepth == 0) return;
  PatchRow row;
  if (!CopyIndex(&row.index, planned.memberIndex, planned.memberDepth)) {
    patch->planFailed = true;
    return;
  }
  row.moduleName = planned.moduleName;
  row.kind = planned.kind;
  row.frame = planned.frame;
  row.files = FindCandidates(patch, planned.output, planned.kind);
  row.differs = static_cast<uint32_t>(planned.verdict);
  // Every file found belongs to its member, edited or not: none is new.
  for (uint32_t k = 0; k < row.files.count; ++k) row.files.nodes[k]->claimed = true;
  if (!patch->rows.PushBack(std::move(row))) patch->planFailed = true;
}

void TakeArchive(void* user, const uint32_t* index, uint32_t depth, const char* folder,
                 const char* moduleName) {
  auto* patch = static_cast<Patch*>(user);
  OpenedArchive archive;
  archive.folder.reset(TextDuplicate(folder));
  archive.module = FindModule(moduleName);
  if (archive.folder == nullptr || !CopyIndex(&archive.index, index, depth) ||
      !patch->archives.PushBack(std::move(archive))) {
    patch->planFailed = true;
  }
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

// Takes what was written to the scratch file since its end as the member.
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

// The edited file of a row: none when every file found holds what
// converting gives (or none was found). Two edited files of one output
// cannot both be meant: refused, naming both (0).
int EditedFile(Patch* patch, const PatchRow& row, const PackNode** edited) {
  *edited = nullptr;
  for (uint32_t k = 0; k < row.files.count; ++k) {
    if ((row.differs & (1u << k)) == 0) continue;
    if (*edited != nullptr) {
      TextHolder both(TextConcat((*edited)->path.get(), ", ", row.files.nodes[k]->path.get()));
      PackRecordNamed(patch->errors,
                      SJIS_TEXT("同じ画像の二つのファイルがどちらも変換結果と違います"),
                      both != nullptr ? both.get() : row.files.nodes[k]->path.get());
      return 0;
    }
    *edited = row.files.nodes[k];
  }
  return 1;
}

// A picture, table or sound member with edited files: encoded again, the
// items whose files are unchanged or gone keeping their old bytes.
int ReencodeMember(Patch* patch, const ModuleRow& module, const OldMember& old, size_t first,
                   size_t count, const PackNode* const* edited, NewMember* member) {
  const bool sound = module.pack.input == PackInput::kSound;
  // The items the conversion makes of the member, by their frame numbers.
  uint32_t items = 0;
  for (size_t k = 0; k < count; ++k) {
    const int32_t frame = patch->rows[first + k].frame;
    items = std::max(items, frame < 0 ? 1u : static_cast<uint32_t>(frame) + 1);
  }
  MemVector<Picture> pictures;
  MemVector<const Picture*> pointers;
  MemVector<const char*> files;  // the file of each item, for messages
  if (!pictures.Reserve(items) || !pointers.Reserve(items) || !files.Reserve(items)) {
    return MemoryFailed(patch);
  }
  for (uint32_t k = 0; k < items; ++k) {
    (void)pictures.PushBack(Picture{});
    (void)pointers.PushBack(nullptr);
    (void)files.PushBack(nullptr);
  }
  const PackNode* wave = nullptr;
  const PackNode* table = nullptr;
  const char* named = nullptr;  // the file messages name
  for (size_t k = 0; k < count; ++k) {
    const PatchRow& row = patch->rows[first + k];
    if (edited[k] == nullptr) continue;
    const uint32_t item = row.frame < 0 ? 0 : static_cast<uint32_t>(row.frame);
    named = edited[k]->path.get();
    if (sound) {
      wave = edited[k];
    } else if (row.kind == PlannedKind::kPicture) {
      if (!PackReadPicture(edited[k]->path.get(), &pictures[item], patch->errors)) return 0;
      pointers[item] = &pictures[item];
      files[item] = edited[k]->path.get();
    } else {
      table = edited[k];
    }
  }
  Stream* output = nullptr;
  if (!ScratchAtEnd(patch) || !SeekOld(patch, old)) return 0;
  output = patch->scratch.stream();
  if (sound) {
    StreamHolder stream(FileStreamCreate());
    if (stream == nullptr ||
        !StreamOpen(stream.get(), wave->path.get(), StreamAccessRead, StreamOpenExisting)) {
      PackRecordNamed(patch->errors, SJIS_TEXT("ファイルが読み込めません"), wave->path.get());
      return 0;
    }
    EncodeInputs inputs;
    inputs.wave = stream.get();
    if (!module.pack.reencode(output, patch->old, old.size, inputs, patch->errors)) {
      PackNameTheFile(patch->errors, named);
      return 0;
    }
    return ScratchMember(patch, member);
  }
  MemBuffer tableBytes;
  if (table != nullptr && !ReadSmallFile(patch, *table, &tableBytes)) return 0;
  auto reencode = [&](const Picture* const* chosen, bool withTable) {
    if (!ScratchAtEnd(patch) || !SeekOld(patch, old)) return 0;
    EncodeInputs inputs;
    inputs.items = chosen;
    inputs.count = items;
    if (withTable) {
      inputs.table = tableBytes.data();
      inputs.tableSize = static_cast<uint32_t>(tableBytes.size());
    }
    return module.pack.reencode(output, patch->old, old.size, inputs, patch->errors);
  };
  MemVector<const Picture*> none;
  if (!none.Reserve(items)) return MemoryFailed(patch);
  for (uint32_t k = 0; k < items; ++k) (void)none.PushBack(nullptr);
  // An edited table is tried first and alone: a refusal then names it.
  if (table != nullptr && !reencode(none.data(), true)) {
    PackNameTheFile(patch->errors, table->path.get());
    return 0;
  }
  if (!reencode(pointers.data(), table != nullptr)) {
    // The message says what did not fit, not which picture: each edited
    // picture alone tells.
    for (uint32_t k = 0; k < items; ++k) {
      if (pointers[k] == nullptr) continue;
      none[k] = pointers[k];
      TextHolder message(TextDuplicate(ErrorContextMessage(patch->errors)));
      ErrorContextClearError(patch->errors);
      const bool fits = reencode(none.data(), false);
      none[k] = nullptr;
      if (!fits) {
        named = files[k];
        break;
      }
      ErrorContextClearError(patch->errors);
      if (message != nullptr) ErrorContextSetError(patch->errors, message.get());
    }
    PackNameTheFile(patch->errors, named);
    return 0;
  }
  return ScratchMember(patch, member);
}

// A member no module converts, written as a file: its edited file stored
// as it is; a BMP member's picture (whichever format it came back in)
// stored as BMP again.
int EditedFileMember(Patch* patch, const PatchRow& row, const PackNode& edited,
                     NewMember* member) {
  if (row.kind != PlannedKind::kPicture) {
    const char* name = member->source.name;
    const bool storedName = member->source.storedName;
    member->source = PackFileSource(edited, name);
    member->source.storedName = storedName;
    return 1;
  }
  Picture picture;
  if (!PackReadPicture(edited.path.get(), &picture, patch->errors) || !ScratchAtEnd(patch)) {
    return 0;
  }
  if (!PictureWriteBmp(patch->scratch.stream(), picture)) {
    ErrorContextSetError(patch->errors, SJIS_TEXT("作業ファイルの書き込みに失敗しました"));
    return 0;
  }
  return ScratchMember(patch, member);
}

// The rows of a member that is no archive: unchanged (copied as stored)
// unless a file of them is edited.
int PatchMember(Patch* patch, const OldMember& old, size_t first, size_t count,
                NewMember* member) {
  MemVector<const PackNode*> edited;
  if (!edited.Reserve(count)) return MemoryFailed(patch);
  bool any = false;
  for (size_t k = 0; k < count; ++k) {
    const PackNode* file = nullptr;
    if (!EditedFile(patch, patch->rows[first + k], &file)) return 0;
    any = any || file != nullptr;
    (void)edited.PushBack(file);
  }
  if (!any) return 1;
  const ModuleRow* module = FindModule(patch->rows[first].moduleName);
  if (module != nullptr && module->pack.reencode != nullptr) {
    return ReencodeMember(patch, *module, old, first, count, edited.data(), member);
  }
  return EditedFileMember(patch, patch->rows[first], *edited[0], member);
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
// alone, in an archive whose folders nest, as a nested archive.
// below: the folder the archive's names start from (none: the folder
// packed). The files taken are marked, so that an outer archive does not
// take them again.
int AddUnclaimed(Patch* patch, PackNode& node, bool nest, const char* below,
                 MemVector<NewMember>* members) {
  const size_t skip = below != nullptr ? TextLength(below) + 1 : 0;
  for (PackNode& child : node.children) {
    if (child.claimed) continue;
    NewMember member;
    if (!child.folder) {
      member.source = PackFileSource(child, child.relative.get() + skip);
      child.claimed = true;
    } else if (nest && !AnyClaimed(child)) {
      member.nested.reset(MemNew<PackEntryTree>());
      if (member.nested == nullptr) return MemoryFailed(patch);
      if (!PackTreeOfFolder(child, member.nested.get(), patch->errors)) return 0;
      member.source = PackFileSource(child, child.name.get());
      member.source.path = nullptr;
      child.claimed = true;
    } else {
      if (!AddUnclaimed(patch, child, nest, below, members)) return 0;
      continue;
    }
    if (!members->PushBack(std::move(member))) return MemoryFailed(patch);
  }
  return 1;
}

// The node of a folder below the folder given ('\'-separated, a final '\'
// allowed); none when there is none.
PackNode* FindFolder(PackNode* node, const char* relative) {
  TextHolder copy(platform::SystemNameForm(relative));
  if (copy == nullptr) return nullptr;
  char* part = copy.get();
  while (*part != '\0') {
    const int64_t slash = SjisFindFirst(part, '\\');
    if (slash >= 0) part[slash] = '\0';
    PackNode* found = nullptr;
    for (PackNode& child : node->children) {
      if (child.folder && SameSystemName(child.name.get(), part)) found = &child;
    }
    if (found == nullptr) return nullptr;
    node = found;
    if (slash < 0) break;
    part += slash + 1;
  }
  return node;
}

int PatchArchive(Patch* patch, const ModuleRow& module, uint64_t start, uint64_t length,
                 const MemVector<uint32_t>& prefix, MemVector<NewMember>* members,
                 ArchiveLayout* layout);

// The entries of an archive's new members, in order; the trees of nested
// archives written anew move into tree, whose entries point into them.
int TreeOfMembers(Patch* patch, MemVector<NewMember>* members, PackEntryTree* tree) {
  if (!tree->entries.Reserve(members->size())) return MemoryFailed(patch);
  for (NewMember& member : *members) {
    ArchiveEntry entry;
    entry.source = member.source;
    if (member.nested != nullptr) {
      entry.nested = true;
      entry.children = member.nested->entries.data();
      entry.childCount = static_cast<uint32_t>(member.nested->entries.size());
      if (!tree->subtrees.PushBack(std::move(member.nested))) return MemoryFailed(patch);
    }
    (void)tree->entries.PushBack(entry);
  }
  return 1;
}

// A nested archive: copied as stored, slack and all, unless a member of it
// changed or its folder holds new files.
int PatchNested(Patch* patch, const OpenedArchive& archive, const OldMember& old,
                NewMember* member) {
  MemVector<NewMember> children;
  if (!PatchArchive(patch, *archive.module, old.offset, old.size, archive.index, &children,
                    nullptr)) {
    return 0;
  }
  // Files new in its folder join it.
  PackNode* node = FindFolder(&patch->folders[0].root, archive.folder.get());
  if (node != nullptr && !AddUnclaimed(patch, *node, true, node->relative.get(), &children)) {
    return 0;
  }
  bool changed = false;
  for (const NewMember& child : children) {
    changed = changed || child.nested != nullptr || child.source.stream != patch->old;
  }
  if (!changed) return 1;
  MemObjectHolder<PackEntryTree> tree(MemNew<PackEntryTree>());
  if (tree == nullptr) return MemoryFailed(patch);
  if (!TreeOfMembers(patch, &children, tree.get())) return 0;
  member->nested = std::move(tree);
  return 1;
}

// A copy of a stored name field, up to its first zero byte.
TextHolder StoredName(const StoredMember& stored) {
  size_t length = 0;
  while (length < stored.nameSize && stored.name[length] != 0) ++length;
  TextHolder text(static_cast<char*>(MemAlloc(length + 1)));
  if (text == nullptr) return nullptr;
  std::memcpy(text.get(), stored.name, length);
  text.get()[length] = '\0';
  return text;
}

// Reads the index of the archive in [start, start + length) of the old file,
// and when layout is given, what of its layout a rewrite keeps.
int ReadIndex(Patch* patch, const ModuleRow& module, uint64_t start, uint64_t length,
              MemVector<OldMember>* members, ArchiveLayout* layout) {
  if (!StreamSeek(patch->old, static_cast<int64_t>(start), StreamSeekBegin)) {
    PackRecordNamed(patch->errors, SJIS_TEXT("元の書庫が読み込めません"), patch->request->base);
    return 0;
  }
  DecoderObject* decoder = module.pack.storedMember != nullptr
                               ? module.create("", patch->old, length, nullptr, patch->errors)
                               : nullptr;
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
  for (uint32_t i = 0; i < count; ++i) {
    const StoredMember stored = module.pack.storedMember(decoder, i);
    OldMember member;
    member.offset = start + stored.offset;
    member.size = stored.size;
    member.stored = StoredName(stored);
    if (member.stored == nullptr) return MemoryFailed(patch);
    (void)members->PushBack(std::move(member));
  }
  if (layout != nullptr && module.pack.storedLayout != nullptr &&
      !module.pack.storedLayout(decoder, layout)) {
    PackRecordNamed(patch->errors, SJIS_TEXT("元の書庫が読み込めません"), patch->request->base);
    return 0;
  }
  return 1;
}

int PatchArchive(Patch* patch, const ModuleRow& module, uint64_t start, uint64_t length,
                 const MemVector<uint32_t>& prefix, MemVector<NewMember>* members,
                 ArchiveLayout* layout) {
  MemVector<OldMember> old;
  if (!ReadIndex(patch, module, start, length, &old, layout)) return 0;
  if (!members->Reserve(old.size())) return MemoryFailed(patch);
  MemVector<uint32_t> index;
  if (!CopyIndex(&index, prefix.data(), static_cast<uint32_t>(prefix.size())) ||
      !index.PushBack(0)) {
    return MemoryFailed(patch);
  }
  for (uint32_t i = 0; i < old.size(); ++i) {
    OldMember& entry = old[i];
    index.back() = i;
    NewMember member;
    member.source.name = entry.stored.get();
    member.source.storedName = true;
    member.source.stream = patch->old;
    member.source.offset = entry.offset;
    member.source.size = entry.size;
    // Rows of members before this one that the walk gave no place (none
    // are expected) are passed over.
    while (patch->cursor < patch->rows.size() &&
           IndexWithin(patch->rows[patch->cursor].index, prefix) &&
           patch->rows[patch->cursor].index[prefix.size()] < i) {
      ++patch->cursor;
    }
    const bool nested = patch->archiveCursor < patch->archives.size() &&
                        SameIndex(patch->archives[patch->archiveCursor].index, index);
    int done = 0;
    if (nested) {
      const OpenedArchive& archive = patch->archives[patch->archiveCursor++];
      done = PatchNested(patch, archive, entry, &member);
    } else {
      const size_t first = patch->cursor;
      while (patch->cursor < patch->rows.size() &&
             SameIndex(patch->rows[patch->cursor].index, index)) {
        ++patch->cursor;
      }
      done = PatchMember(patch, entry, first, patch->cursor - first, &member);
    }
    // Rows below this member that nothing took (a nested archive's members
    // are taken by its own walk): what a damaged archive's salvage wrote.
    // The member is kept as stored, so an edit there could not come back.
    for (; patch->cursor < patch->rows.size() &&
           IndexWithin(patch->rows[patch->cursor].index, index);
         ++patch->cursor) {
      const PatchRow& row = patch->rows[patch->cursor];
      for (uint32_t k = 0; k < row.files.count && done; ++k) {
        if ((row.differs & (1u << k)) == 0) continue;
        PackRecordNamed(patch->errors, SJIS_TEXT("壊れた書庫の中のファイルは戻せません"),
                        row.files.nodes[k]->path.get());
        done = 0;
      }
    }
    if (!done) return 0;
    // The names live as long as the patch.
    member.source.name = KeepText(patch, std::move(entry.stored));
    if (member.source.name == nullptr) return MemoryFailed(patch);
    member.source.shown = member.source.name;
    (void)members->PushBack(std::move(member));
  }
  return 1;
}

// The folder the conversion writes the archive's members into, below its
// output root: the base's file name as a folder, in the system's form.
int MakeArchiveFolder(Patch* patch) {
  const char* base = patch->request->base;
  const char* name = base + (SjisFindLast(base, '\\') + 1);
  PathManager paths{};
  if (!PathManagerInit(&paths) || !PathManagerPushRelativeDir(&paths, name)) {
    PathManagerRelease(&paths);
    return MemoryFailed(patch);
  }
  const char* relative = PathManagerRelativeDir(&paths);
  TextHolder folders(SystemFolders(relative, TextLength(relative)));
  PathManagerRelease(&paths);
  if (folders == nullptr) return MemoryFailed(patch);
  const size_t length = TextLength(folders.get());
  if (length > 0) folders.get()[length - 1] = '\0';  // its final '\'
  patch->archiveFolderLength = TextLength(folders.get());
  patch->archiveFolder.reset(platform::SystemNameForm(folders.get()));
  return patch->archiveFolder != nullptr ? 1 : MemoryFailed(patch);
}

// The folder given, and the numbered folders beside it that a conversion
// makes when names run out of underscores.
int ReadFolders(Patch* patch) {
  const char* given = patch->request->inputs[0];
  if (!ReadIndexedFolder(&patch->folders[0], given, patch->errors)) return 0;
  const char* root = patch->folders[0].root.path.get();
  for (int number = 1; number < kFolderNumbers; ++number) {
    char digits[4];
    digits[0] = static_cast<char>('0' + number / 10);
    digits[1] = static_cast<char>('0' + number % 10);
    digits[2] = '\0';
    TextHolder sibling(TextConcat(root, digits));
    if (sibling == nullptr) return MemoryFailed(patch);
    if (platform::FileEntryKind(sibling.get()) != platform::EntryKind::kFolder) continue;
    if (!ReadIndexedFolder(&patch->folders[number], sibling.get(), patch->errors)) return 0;
  }
  return 1;
}

// The conversion's plan of the old archive, into a root that is never made:
// names are decided as against an empty one.
int MakePlan(Patch* patch) {
  const PackRequest& request = *patch->request;
  TextHolder root(TextConcat(request.output, ".norvane-plan"));
  const size_t baseLength = TextLength(request.base);
  MemBuffer selection;
  if (root == nullptr || !selection.Allocate(baseLength + 2)) return MemoryFailed(patch);
  std::memcpy(selection.data(), request.base, baseLength);
  selection.data()[baseLength] = 0;
  selection.data()[baseLength + 1] = 0;
  JobRequest job;
  job.selection = reinterpret_cast<const char*>(selection.data());
  job.outputRoot = root.get();
  job.maxPixels = request.maxPixels;
  job.jobs = request.jobs != 0 ? request.jobs : platform::ProcessorCount();
  PlanListener listener{TakeRow, patch};
  listener.check = CheckRow;
  listener.archive = TakeArchive;
  listener.emptyRoot = true;
  const int planned = JobPlan(job, listener);
  if (patch->planFailed) return MemoryFailed(patch);
  if (!planned) {
    PackRecordNamed(patch->errors, SJIS_TEXT("元の書庫が読み込めません"), request.base);
    return 0;
  }
  // Reported as each one's members are walked: inner ones first.
  std::sort(patch->archives.begin(), patch->archives.end(), IndexBefore);
  return 1;
}

// Whether the packer can patch archives of a module: it reads their index
// as stored and writes them.
bool Patchable(const ModuleRow& module) {
  return module.pack.storedMember != nullptr && module.pack.checkArchive != nullptr &&
         module.pack.writeArchive != nullptr;
}

// "元の書庫がAOSでもDPKでもありません": the formats a base may be.
const char* NoBaseFormatText() {
  static const SjisLiteral text([] {
    std::string utf8 = "元の書庫が";
    for (const ModuleRow& module : TopLevelModules()) {
      if (Patchable(module)) utf8 += std::string(module.name) + "でも";
    }
    return utf8 + "ありません";
  }().c_str());
  return text.c_str();
}

// The archive module that takes the whole old file; none when none does.
const ModuleRow* BaseModule(Patch* patch) {
  for (const ModuleRow& module : TopLevelModules()) {
    if (!Patchable(module) || !StreamSeek(patch->old, 0, StreamSeekBegin)) continue;
    DecoderObject* decoder = module.create("", patch->old, kWholeStream, nullptr, patch->errors);
    if (decoder != nullptr) {
      (void)DecoderDestroy(decoder, patch->errors);
      ErrorContextClearError(patch->errors);
      return &module;
    }
    if (ErrorContextHasError(patch->errors)) return nullptr;
  }
  // A base that begins like an archive and then does not fit says how.
  const DamageNote* damage = ErrorContextDamage(patch->errors);
  if (damage != nullptr && damage->message != nullptr) {
    TextHolder message(TextDuplicate(damage->message));
    ErrorContextClearError(patch->errors);
    if (message != nullptr) PackRecordNamed(patch->errors, message.get(), patch->request->base);
  }
  return nullptr;
}

}  // namespace

int PackPatch(const PackRequest& request, ErrorContext* errorContext) {
  if (request.inputCount != 1 || request.inputs == nullptr || request.base == nullptr) {
    ErrorContextSetError(errorContext, SJIS_TEXT("変換結果のフォルダを一つ指定してください"));
    return 0;
  }
  // Refused before any work, as the writer would refuse it at the end.
  if (platform::FileEntryKind(request.output) != platform::EntryKind::kNone) {
    PackRecordNamed(errorContext, SJIS_TEXT("出力先に同じ名前のものが既にあります"),
                    request.output);
    return 0;
  }
  MemObjectHolder<Patch> holder(MemNew<Patch>());
  if (holder == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("書庫更新"), sizeof(Patch));
    return 0;
  }
  Patch& patch = *holder;
  patch.request = &request;
  patch.errors = errorContext;
  StreamHolder old(FileStreamCreate());
  uint64_t oldSize = 0;
  if (old == nullptr || !StreamOpen(old.get(), request.base, StreamAccessRead, StreamOpenExisting) ||
      !StreamSize(old.get(), &oldSize)) {
    PackRecordNamed(errorContext, SJIS_TEXT("元の書庫が読み込めません"), request.base);
    return 0;
  }
  patch.old = old.get();
  const ModuleRow* module = BaseModule(&patch);
  if (module == nullptr) {
    if (!ErrorContextHasError(errorContext)) {
      PackRecordNamed(errorContext, NoBaseFormatText(), request.base);
    }
    return 0;
  }
  const bool nest = PackFoldersNest(*module);
  const FormatRow* asked = PackArchiveFormatOf(request.output);
  if (asked != nullptr && std::strcmp(asked->name, module->name) != 0) {
    ErrorContextSetError(errorContext, SJIS_TEXT("出力先の拡張子が元の書庫と違います"));
    return 0;
  }
  if (!ReadFolders(&patch) || !MakeArchiveFolder(&patch) || !MakePlan(&patch)) return 0;
  MemVector<NewMember> members;
  ArchiveLayout layout;
  const MemVector<uint32_t> top;
  if (!PatchArchive(&patch, *module, 0, oldSize, top, &members, &layout)) return 0;
  PackNode& folder = patch.folders[0].root;
  // The folder the conversion writes for the archive, given one level too
  // high: every file would be added as new, none converted back.
  if (!AnyClaimed(folder)) {
    for (const PackNode& child : folder.children) {
      if (child.folder && SameSystemName(child.name.get(), patch.archiveFolder.get())) {
        TextHolder meant(TextConcat(request.inputs[0], "\\", child.name.get()));
        PackRecordNamed(errorContext, SJIS_TEXT("変換結果はこの下のフォルダにあります"),
                        meant != nullptr ? meant.get() : request.inputs[0]);
        return 0;
      }
    }
  }
  const size_t oldCount = members.size();
  if (!AddUnclaimed(&patch, folder, nest, nullptr, &members)) return 0;
  PackOutput output;
  bool changed = members.size() != oldCount;
  for (const NewMember& member : members) {
    changed = changed || member.nested != nullptr || member.source.stream != patch.old;
  }
  if (!changed) {
    // Nothing edited, nothing added: the old archive itself, its layout and
    // slack included.
    if (!output.Begin(request.output, errorContext) || !StreamSeek(patch.old, 0, StreamSeekBegin)) {
      return 0;
    }
    MemBuffer buffer;
    constexpr uint32_t kCopyBytes = 1u << 20;
    if (!buffer.Allocate(kCopyBytes)) return MemoryFailed(&patch);
    switch (StreamCopy(patch.old, output.stream(), oldSize, buffer.data(), kCopyBytes)) {
      case StreamCopyResult::kDone: return output.Commit(errorContext);
      case StreamCopyResult::kReadFailed:
        PackRecordNamed(errorContext, SJIS_TEXT("元の書庫が読み込めません"), request.base);
        return 0;
      case StreamCopyResult::kWriteFailed:
        PackRecordNamed(errorContext, SJIS_TEXT("出力ファイルに書き込めません"), request.output);
        return 0;
    }
    return 0;
  }
  PackEntryTree tree;
  if (!TreeOfMembers(&patch, &members, &tree)) return 0;
  const auto count = static_cast<uint32_t>(tree.entries.size());
  if (!module->pack.checkArchive(tree.entries.data(), count, layout, errorContext) ||
      !output.Begin(request.output, errorContext) ||
      !module->pack.writeArchive(tree.entries.data(), count, layout, output.stream(),
                                 errorContext)) {
    return 0;
  }
  return output.Commit(errorContext);
}

}  // namespace norvane
