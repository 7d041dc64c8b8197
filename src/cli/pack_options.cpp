#include "cli/pack_options.h"

#include <cstdlib>

#include "cli/cli_text.h"
#include "core/memory.h"
#include "pack/pack.h"
#include "platform/platform.h"

namespace norvane::cli {

namespace {

PackParse UsageError(std::string error) {
  PackParse result;
  result.action = PackAction::kUsageError;
  result.error = std::move(error);
  return result;
}

// Two hexadecimal digits, with or without "0x".
bool ParseType(std::string text, int* type) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = text.substr(2);
  if (text.empty() || text.size() > 2) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 16);
  if (end == nullptr || *end != '\0') return false;
  *type = static_cast<int>(value);
  return PackAbmTypeKnown(*type) == 1;
}

// The internal form of a path the user gave, made absolute as the system
// takes it from the current folder.
TextHolder InternalPath(const std::string& utf8) {
  TextHolder sjis(platform::SjisFromUtf8(utf8.c_str(), platform::kTextPath));
  if (sjis == nullptr) return nullptr;
  return TextHolder(platform::FullPath(sjis.get()));
}

// The extension of a path's last component, lower case, without its dot;
// "" when it has none.
std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool IsArchiveExtension(const std::string& extension) {
  return extension == "aos" || extension == "dpk";
}

// What the options ask for that no mode can do; "" when they fit.
std::string Mismatch(const PackOptions& options) {
  const std::string output = ExtensionOf(options.output);
  if (!options.base.empty()) {
    // A patch writes the base's own format under any name, only not under
    // the other archive format's extension.
    const std::string base = ExtensionOf(options.base);
    if (IsArchiveExtension(output) && IsArchiveExtension(base) && output != base) {
      return "-o names a ." + output + " archive but --base is a ." + base + " archive";
    }
    if (options.aosV1) return "--aos-v1 does not go with --base: a patch keeps the base's layout";
    if (options.abmType >= 0) return "--abm-type does not go with --base";
    if (options.inputs.size() != 1) return "--base takes one FOLDER: the conversion of the base";
    return "";
  }
  if (IsArchiveExtension(output)) {
    if (options.aosV1 && output != "aos") return "--aos-v1 goes only with -o NEW.aos";
    if (options.abmType >= 0) return "--abm-type goes only with -o OUT.abm";
    if (options.inputs.size() != 1) return "an archive is built from one FOLDER";
    return "";
  }
  if (output != "abm" && output != "dbm" && output != "dwv") {
    return "-o must end in .aos, .dpk, .abm, .dbm or .dwv (or patch with --base)";
  }
  if (options.aosV1) return "--aos-v1 goes only with -o NEW.aos";
  if (options.abmType >= 0 && output != "abm") return "--abm-type goes only with -o OUT.abm";
  if (output != "abm" && options.inputs.size() != 1) {
    return output == "dbm" ? "a DBM is made of one PICTURE" : "a DWV is made of one SOUND.wav";
  }
  return "";
}

void Log(void* user, const char* message, const char* name) {
  std::string line;
  if (FormatLogLine(message, name, &line)) {
    std::fprintf(static_cast<std::FILE*>(user), "%s\n", line.c_str());
  }
}

}  // namespace

const char* PackUsageText() {
  return "usage: norvane-pack -o NEW.aos|NEW.dpk [--aos-v1] FOLDER\n"
         "       norvane-pack --base OLD.aos|OLD.dpk -o NEW FOLDER\n"
         "       norvane-pack -o OUT.abm [--abm-type TYPE] PICTURE...\n"
         "       norvane-pack -o OUT.dbm PICTURE\n"
         "       norvane-pack -o OUT.dwv SOUND.wav\n"
         "  -o FILE          the file to write; an existing file is never replaced\n"
         "  --base OLD       patch OLD into NEW (any name; OLD's format): FOLDER is what\n"
         "                   norvane-convert wrote for it; members whose files were edited\n"
         "                   are encoded back, every other member is copied as stored\n"
         "  --aos-v1         build an AOS archive in the V1 block layout (default V2)\n"
         "  --abm-type TYPE  ABM type code 01, 02, 03, 08, 18, 20 or F8 (default: from\n"
         "                   the picture; several pictures make the frame types)\n"
         "  -q               no log lines, only the exit status\n"
         "  -h, --help       this text;  --version  the version\n"
         "PICTURE is a PNG or BMP file. Exit status 0: written; 1: refused (nothing\n"
         "written); 2: usage error.\n";
}

PackParse ParsePackCommandLine(const std::vector<std::string>& args) {
  PackParse parse;
  PackOptions& options = parse.options;
  bool onlyPaths = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (onlyPaths || arg.empty() || arg[0] != '-' || arg == "-") {
      options.inputs.push_back(arg);
      continue;
    }
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    if (arg == "--") {
      onlyPaths = true;
    } else if (arg == "-h" || arg == "--help") {
      parse.action = PackAction::kHelp;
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
        return UsageError("--abm-type takes 01, 02, 03, 08, 18, 20 or F8");
      }
    } else if (arg == "-q") {
      options.quiet = true;
    } else {
      return UsageError("unknown option " + arg);
    }
  }
  if (options.output.empty()) return UsageError("-o FILE is required");
  if (options.inputs.empty()) return UsageError("nothing to pack: give a FOLDER or the files");
  const std::string mismatch = Mismatch(options);
  if (!mismatch.empty()) return UsageError(mismatch);
  return parse;
}

int RunPack(const PackOptions& options, std::FILE* err) {
  TextHolder output = InternalPath(options.output);
  TextHolder base = options.base.empty() ? nullptr : InternalPath(options.base);
  std::vector<TextHolder> inputs;
  std::vector<const char*> inputPointers;
  bool converted = output != nullptr && (options.base.empty() || base != nullptr);
  for (const std::string& input : options.inputs) {
    inputs.push_back(InternalPath(input));
    converted = converted && inputs.back() != nullptr;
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
