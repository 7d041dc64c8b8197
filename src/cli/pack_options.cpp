/*
 * Turns the arguments of norvane-pack into options and, in a separate step, those options into one
 * pack request. Parsing reads the arguments from left to right and ends early at help, version or
 * the first error; whether the options fit each other is checked once all are read, so their order
 * does not matter. These checks, the error texts and the usage text draw formats, extensions and
 * options from the same registry rows. RunPack repeats none of the checks, so it relies on options
 * from a parse whose action is kRun. Paths stay UTF-8 until RunPack converts them.
 */
#include "cli/pack_options.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_text.h"
#include "core/memory.h"
#include "formats/registry/format_registry.h"
#include "pack/pack.h"
#include "platform/platform.h"

namespace norvane::cli {

namespace {

// Starts from a fresh PackParse, so the options read before the error are dropped and the caller
// gets nothing but the action and the text.
PackParse UsageError(std::string error) {
  PackParse result;
  result.action = PackAction::kUsageError;
  result.error = std::move(error);
  return result;
}

// Two hexadecimal digits, with or without "0x".
bool ParseType(std::string text, int* type) {
  // The prefix goes only when something follows it: "0xF8" becomes "F8", while a bare "0x" stays
  // and fails below, as strtol stops at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 2) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 16);
  if (end == nullptr || *end != '\0') return false;
  *type = static_cast<int>(value);
  // The value is stored before this check, so *type may hold an unknown code when the result is
  // false; the caller then returns a usage error and drops it.
  return PackAbmTypeKnown(*type) == 1;
}

// The internal form of a path the user gave, made absolute as the system
// takes it from the current folder.
TextHolder InternalPath(const std::string& utf8) {
  TextHolder sjis(platform::SjisFromUtf8(utf8.c_str(), platform::kTextPath));
  if (sjis == nullptr) return nullptr;
  // Null from either step means the path cannot be used; RunPack tests for it before it builds the
  // request.
  return TextHolder(platform::FullPath(sjis.get()));
}

// The extension of a path's last component, lower case, without its dot;
// "" when it has none.
std::string ExtensionOf(const std::string& path) {
  // Cutting at the last separator first keeps a dot in a folder name out of it: "a.b/c" has no
  // extension.
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A name whose only dot comes first, such as ".aos", counts as having no extension.
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    // Only ASCII letters change, so the bytes of a UTF-8 sequence pass through whatever the
    // locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// The format the packer writes that an extension names; none.
const FormatRow* PackedFormat(const std::string& extension) {
  const FormatRow* format = FindFormatByExtension(extension.c_str());
  // The registry also holds rows the packer cannot write, marked kNone; they are treated like an
  // unknown extension.
  return format != nullptr && format->pack.input != PackInput::kNone ? format : nullptr;
}

const FormatRow* ArchiveFormat(const std::string& extension) {
  const FormatRow* format = PackedFormat(extension);
  return format != nullptr && format->pack.input == PackInput::kFolder ? format : nullptr;
}

// The format whose row takes an option of norvane-pack ("--aos-v1"); none.
const FormatRow* OptionFormat(const std::string& option) {
  for (const FormatRow* row : FormatRows()) {
    const std::string own = row->pack.option != nullptr ? row->pack.option : "";
    // A row's option text may carry its argument's name after a space, so "--abm-type TYPE" is
    // compared as "--abm-type". Without a space find gives npos and substr keeps the whole text.
    if (own.substr(0, own.find(' ')) == option) return row;
  }
  return nullptr;
}

// What -o names for a format in the usage: "NEW.aos", "OUT.abm".
std::string OutputWord(const FormatRow* format) {
  if (format == nullptr) return "";
  return std::string(format->pack.input == PackInput::kFolder ? "NEW." : "OUT.") +
         format->extensions[0];
}

// What a format is made of in the usage.
std::string InputWord(PackInput input) {
  switch (input) {
    case PackInput::kFolder: return "FOLDER";
    case PackInput::kPictures: return "PICTURE...";
    case PackInput::kPicture: return "PICTURE";
    case PackInput::kSound: return "SOUND.wav";
    case PackInput::kNone: break;
  }
  return "";
}

// Items joined as a sentence lists them: "a, b or c".
std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (size_t k = 0; k < items.size(); ++k) {
    // With three items, k = 1 adds ", " and k = 2, the last, adds " or "; a single item gets no
    // joint.
    if (k > 0) text += k + 1 == items.size() ? " or " : ", ";
    text += items[k];
  }
  return text;
}

// "01, 02, 03, 08, 18, 20 or F8": the type codes --abm-type takes.
std::string TypeCodes() {
  // These codes are only shown; ParseType accepts what PackAbmTypeKnown accepts, so a new code has
  // to be known to both.
  const FormatRow* format = OptionFormat("--abm-type");
  std::vector<std::string> codes;
  if (format != nullptr) {
    for (uint8_t code : format->pack.typeCodes) {
      // Two digits and the terminating zero, enough for any uint8_t.
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02X", code);
      codes.emplace_back(digits);
    }
  }
  return Listed(codes);
}

// What the options ask for that no mode can do; "" when they fit.
std::string Mismatch(const PackOptions& options) {
  const std::string output = ExtensionOf(options.output);
  const FormatRow* format = PackedFormat(output);
  const FormatRow* olderLayout = OptionFormat("--aos-v1");
  const FormatRow* typed = OptionFormat("--abm-type");
  if (!options.base.empty()) {
    // A patch writes the base's own format under any name, only not under
    // another archive format's extension.
    const std::string base = ExtensionOf(options.base);
    // Both names must have an archive extension before they are compared: a base named "old.bin"
    // gives null here and passes with any output name.
    if (ArchiveFormat(output) != nullptr && ArchiveFormat(base) != nullptr &&
        ArchiveFormat(output) != ArchiveFormat(base)) {
      return "-o names a ." + output + " archive but --base is a ." + base + " archive";
    }
    if (options.aosV1) return "--aos-v1 does not go with --base: a patch keeps the base's layout";
    if (options.abmType >= 0) return "--abm-type does not go with --base";
    if (options.inputs.size() != 1) return "--base takes one FOLDER: the conversion of the base";
    return "";
  }
  // From here on there is no base, so the output's extension alone decides what is built.
  if (ArchiveFormat(output) != nullptr) {
    if (options.aosV1 && format != olderLayout) {
      return "--aos-v1 goes only with -o " + OutputWord(olderLayout);
    }
    if (options.abmType >= 0) return "--abm-type goes only with -o " + OutputWord(typed);
    if (options.inputs.size() != 1) return "an archive is built from one FOLDER";
    return "";
  }
  // Archives have returned above, so what passes this test is a format encoded from files.
  if (format == nullptr || format->pack.encode == nullptr) {
    std::vector<std::string> extensions;
    for (const FormatRow* row : FormatRows()) {
      if (row->pack.input == PackInput::kNone) continue;
      for (const char* extension : row->extensions) {
        extensions.push_back(std::string(".") + extension);
      }
    }
    return "-o must end in " + Listed(extensions) + " (or patch with --base)";
  }
  if (options.aosV1) return "--aos-v1 goes only with -o " + OutputWord(olderLayout);
  if (options.abmType >= 0 && format != typed) {
    return "--abm-type goes only with -o " + OutputWord(typed);
  }
  // kPictures takes any number of inputs; that there is at least one was checked before this call.
  if (format->pack.input != PackInput::kPictures && options.inputs.size() != 1) {
    return std::string("a ") + format->name + " is made of one " + InputWord(format->pack.input);
  }
  return "";
}

// The listener's callback: user is the FILE* that RunPack stores in listener.user, and the two
// must stay the same type. A line that cannot be formatted is skipped.
void Log(void* user, const char* message, const char* name) {
  std::string line;
  if (FormatLogLine(message, name, &line)) {
    std::fprintf(static_cast<std::FILE*>(user), "%s\n", line.c_str());
  }
}

}  // namespace

const char* PackUsageText() {
  // Built on the first call and kept until the program ends, so the returned pointer stays valid
  // for callers.
  static const std::string text = [] {
    // One line for the archives, one for patching them, one per format
    // encoded from files.
    std::string news;
    std::string olds;
    std::string archiveOptions;
    std::string encodes;
    for (const FormatRow* row : FormatRows()) {
      const std::string option =
          row->pack.option != nullptr ? std::string(" [") + row->pack.option + "]" : "";
      if (row->pack.input == PackInput::kFolder) {
        // The first archive row starts the list and later ones add a bar, so rows with "aos" and
        // "xyz" would give "NEW.aos|NEW.xyz".
        news += (news.empty() ? "NEW." : "|NEW.") + std::string(row->extensions[0]);
        olds += (olds.empty() ? "OLD." : "|OLD.") + std::string(row->extensions[0]);
        archiveOptions += option;
      } else if (row->pack.input != PackInput::kNone) {
        encodes += "       norvane-pack -o " + OutputWord(row) + option + " " +
                   InputWord(row->pack.input) + "\n";
      }
    }
    return "usage: norvane-pack -o " + news + archiveOptions + " FOLDER\n" +
           "       norvane-pack --base " + olds + " -o NEW FOLDER\n" + encodes +
           "  -o FILE          the file to write; an existing file is never replaced\n"
           "  --base OLD       patch OLD into NEW (any name; OLD's format): FOLDER is what\n"
           "                   norvane-convert wrote for it; members whose files were edited\n"
           "                   are encoded back, every other member is copied as stored\n"
           "  --aos-v1         build an AOS archive in the V1 block layout (default V2)\n"
           "  --abm-type TYPE  ABM type code " + TypeCodes() + " (default: from\n"
           "                   the picture; several pictures make the frame types)\n"
           "  -q               no log lines, only the exit status\n"
           "  -h, --help       this text;  --version  the version\n"
           "PICTURE is a PNG or BMP file. Exit status 0: written; 1: refused (nothing\n"
           "written); 2: usage error.\n";
  }();
  return text.c_str();
}
PackParse ParsePackCommandLine(const std::vector<std::string>& args) {
  PackParse parse;
  PackOptions& options = parse.options;
  bool onlyPaths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The empty test must come before arg[0]. A lone "-" is taken as an input, and after "--" so
    // is everything else.
    if (onlyPaths || arg.empty() || arg[0] != '-' || arg == "-") {
      options.inputs.push_back(arg);
      continue;
    }
    // Steps i past the value, so the loop does not read it again as an option. The value is taken
    // as it stands: "-o -q" names the output "-q". Given twice, the later value wins.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    if (arg == "--") {
      onlyPaths = true;
    } else if (arg == "-h" || arg == "--help") {
      parse.action = PackAction::kHelp;
      // Returns at once, so arguments after it are not looked at and a missing -o is no error.
      return parse;
    } else if (arg == "--version") {
      parse.action = PackAction::kVersion;
      return parse;
    } else if (arg == "-o") {
      if (!value(&options.output) || options.output.empty()) return UsageError("-o needs a file");
    } else if (arg == "--base") {
      if (!value(&options.base) || options.base.empty()) return UsageError("--base needs a file");
    } else if (arg == "--aos-v1") {
      options.aosV1 = true;
    } else if (arg == "--abm-type") {
      std::string text;
      if (!value(&text) || !ParseType(text, &options.abmType)) {
        return UsageError("--abm-type takes " + TypeCodes());
      }
    } else if (arg == "-q") {
      options.quiet = true;
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  // Both tests come before Mismatch, which judges the output by its extension and would otherwise
  // report a missing -o as a wrong ending.
  if (options.output.empty()) return UsageError("-o FILE is required");
  if (options.inputs.empty()) return UsageError("nothing to pack: give a FOLDER or the files");
  const std::string mismatch = Mismatch(options);
  if (!mismatch.empty()) return UsageError(mismatch);
  return parse;
}

int RunPack(const PackOptions& options, std::FILE* err) {
  TextHolder output = InternalPath(options.output);
  TextHolder base = options.base.empty() ? nullptr : InternalPath(options.base);
  // The holders own the converted texts and inputPointers only borrows them, so both vectors must
  // live until PackRun returns.
  std::vector<TextHolder> inputs;
  std::vector<const char*> inputPointers;
  // A null base has two meanings, no --base or a failed conversion; options.base tells them apart.
  bool converted = output != nullptr && (options.base.empty() || base != nullptr);
  for (const std::string& input : options.inputs) {
    inputs.push_back(InternalPath(input));
    converted = converted && inputs.back() != nullptr;
    // A failed conversion puts a null in the list, but converted is then false and the list is not
    // used.
    inputPointers.push_back(inputs.back().get());
  }
  if (!converted) {
    std::fputs("norvane-pack: a path cannot be used\n", err);
    return 1;
  }
  PackRequest request;
  request.output = output.get();
  request.base = base.get();
  request.inputs = inputPointers.data();
  request.inputCount = static_cast<uint32_t>(inputPointers.size());
  request.aosV1 = options.aosV1;
  request.abmType = options.abmType;
  PackListener listener;
  if (!options.quiet) {
    listener.log = Log;
    listener.user = err;
  }
  return PackRun(request, listener) ? 0 : 1;
}

}  // namespace norvane::cli
