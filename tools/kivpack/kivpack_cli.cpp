/*
 * Runs the kivpack command line: RunKivpack answers help and version, has ParseArgs check the
 * arguments against kOptions, and passes the rest to the function of the command. Creation goes
 * through fixed stages: ParseCreate fills a CreateRequest, LoadExtras reads the comment and
 * module, ScanCreateInputs lists the entries, and WriteEntries sends them to a sink that is
 * committed on success and discarded on failure. List, test and extract check for themselves which
 * options they accept. The outcome is returned as an exit code, with a warning remembered while
 * the work goes on.
 */
#include "kivpack/kivpack_cli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>

#include "kivpack/archive_lister.h"
#include "kivpack/archive_writer.h"
#include "kivpack/encryption.h"
#include "kivpack/extract_command.h"
#include "kivpack/file_metadata.h"
#include "kivpack/file_scan.h"
#include "kivpack/message_block.h"
#include "kivpack/method_planner.h"
#include "kivpack/module_info.h"
#include "kivpack/shipped_files.h"
#include "kivpack/volume_files.h"
#include "kiv_version.h"
#include "sfx/console/progress_line.h"
#include "support/error_state.h"

namespace kiv::pack {
namespace fs = std::filesystem;

namespace {

// PPM of level 5 (chosen by the automatic choice, or forced). On the bench
// corpora order 16 packs text best (order 6 to 12 and 19 or more are 0.2 to
// 5 per cent larger) and a model that fills up costs much: 24 MiB of text
// packs 3 per cent smaller with 256 MiB than with 128, at much the same
// decoding speed. Each model is sized down to the data it codes, so only
// large inputs get the most.
constexpr int kDefaultPpmOrder = 16;
// Just the starting value: ParseCreate sets it before the handlers run, and --ppm-memory may
// replace it with 1 to 256.
constexpr int kDefaultPpmMemoryMb = 256;

// Printed to the output stream when asked for and to the error stream when kivpack is run without
// arguments. The defaults and ranges in this text are written a second time in the constants
// above, CreateRequest, kOptions and ParseFilterOption, so a change there has to be made here as
// well.
constexpr const char* kHelp =
    "Usage: kivpack COMMAND [OPTIONS] ARGUMENTS\n"
    "\n"
    "Commands:\n"
    "  create OUT PATH...    make the archive OUT from files and folders\n"
    "  list ARCHIVE          show the entries of an archive (or self-extracting file)\n"
    "  test ARCHIVE          decode and check every entry, writing nothing\n"
    "  extract ARCHIVE [-C DIR] [--yes|--no]\n"
    "                        extract an archive into DIR (default: the current\n"
    "                        folder); --yes replaces existing files, --no keeps\n"
    "                        them, otherwise kivpack asks\n"
    "  help, --help          show this text\n"
    "  version, --version    show kivpack's version\n"
    "\n"
    "Entry names of create are relative, as with tar: a file is stored under its\n"
    "own name, a folder under its name followed by everything inside it\n"
    "(\"kivpack create a.kiv docs\" stores docs, docs\\x.txt, ...). A PATH of \".\"\n"
    "(or a root) adds the contents of that folder without a folder entry.\n"
    "Links to folders inside the tree are skipped; links to files are followed.\n"
    "\n"
    "Options of create:\n"
    "  --method auto|lz|ppm|store\n"
    "                        how to pack files: auto (the default) uses the LZ\n"
    "                        compressor, and at --level 5 the PPM text model\n"
    "                        for text (unless LZ packs it clearly smaller) and\n"
    "                        for other files it packs clearly smaller (a large\n"
    "                        file with text and binary parts switches inside\n"
    "                        the file); lz and ppm\n"
    "                        use one of them at any level; store keeps files as\n"
    "                        they are. With --no-solid a file that would not\n"
    "                        get smaller is stored\n"
    "  --store               same as --method store\n"
    "  --level 1..5          1 fastest ... 5 smallest (default 3). Levels 1-4\n"
    "                        differ in packing time and size only: all extract\n"
    "                        at LZ speed (1.7 to 2.5 times as fast as gzip -t)\n"
    "                        in 8 MiB. Level 5 packs text and source code\n"
    "                        about 25-30% smaller than level 3, but its PPM\n"
    "                        parts extract some 30 times slower than gzip -t and\n"
    "                        need the model's memory (up to 256 MiB, for inputs\n"
    "                        of 20 MiB or more; see --ppm-memory)\n"
    "  --solid, --no-solid   pack all files as one solid stream (the default:\n"
    "                        a self-extracting file extracts them all anyway;\n"
    "                        later files refer to earlier ones), or each file\n"
    "                        on its own (extracting one file then decodes only\n"
    "                        that file)\n"
    "  --comment FILE        put the bytes of FILE into the archive comment (the\n"
    "                        script of a self-extracting file), as they are\n"
    "  --comment-utf16       read FILE as UTF-8 text and store it as UTF-16LE\n"
    "  --keep-security       keep each file's owner, group and access list\n"
    "                        (Windows builds; the module restores them)\n"
    "  --keep-streams        keep each file's alternate data streams\n"
    "                        (Windows builds; the module restores them)\n"
    "  --names compact|utf8  how non-ASCII names are stored (default compact)\n"
    "  --times mtime|all     store the modification time only (default), or\n"
    "                        also creation and access times\n"
    "  --sfx MODULE          write MODULE followed by the archive, as one\n"
    "                        self-extracting file. MODULE is a file, or the\n"
    "                        name of a module that ships with kivpack: linux,\n"
    "                        win32 or win64, looked for beside kivpack and then\n"
    "                        in its installed data folder (share/kivpack)\n"
    "  --filter auto|none|e8|e8e9|itanium|delta:N|rgb:W:R|audio:N|text\n"
    "                        filter packed files (default auto: x86 code in\n"
    "                        PE and ELF files, 24-bit BMP images, PCM WAV sound;\n"
    "                        frequent words of text packed with PPM);\n"
    "                        delta and audio take N byte channels, rgb the row\n"
    "                        width W in bytes and the red byte's place R (0-2)\n"
    "  --ppm-order N         PPM model order: 2-16, 19, 22, ... 64 (default 16)\n"
    "  --ppm-memory MB       the most PPM model memory, 1-256 MiB (default 256);\n"
    "                        each model is sized down to the data it codes\n"
    "                        (a solid archive's to the whole input), and\n"
    "                        extracting needs the same memory\n"
    "  --messages FILE       put the message catalogue FILE (UTF-8, or UTF-16LE\n"
    "                        with a byte-order mark) between MODULE and the\n"
    "                        archive: it translates the module's texts. FILE\n"
    "                        may also name a catalogue that ships with kivpack\n"
    "                        (english), looked for like --sfx's modules\n"
    "  --threads N           pack on N threads, 1-64 (default: one per core);\n"
    "                        the archive is the same for any N. Used by\n"
    "                        --no-solid (files packed side by side), by\n"
    "                        --level 5 (trials of the next files ahead) and\n"
    "                        by a solid archive at level 3 (the stream's\n"
    "                        next 4 MiB parts parsed ahead); a solid archive\n"
    "                        at levels 1, 2 and 4 packs on one thread\n"
    "  --volume-size SIZE    split the archive into volumes of at most SIZE\n"
    "                        bytes (suffix k, M or G for KiB, MiB, GiB); files\n"
    "                        are split across volumes where one is full\n"
    "  --volume-names new|old\n"
    "                        new (the default): OUT.part1.kiv, OUT.part2.kiv...\n"
    "                        old: OUT.kiv, OUT.k00, OUT.k01...; with --sfx the\n"
    "                        first volume is OUT.part1.exe or OUT.exe (.sfx for a\n"
    "                        module that is not a Windows program). A kiv, exe or\n"
    "                        sfx extension of OUT is replaced\n"
    "  --password-file FILE  encrypt every file with the password on the first\n"
    "                        line of FILE (UTF-8, 1 to 127 characters)\n"
    "  --password            ask for the password on the terminal instead\n"
    "  --encrypt-headers     encrypt the headers and the comment as well (a\n"
    "                        password is then needed even to list the archive)\n"
    "  --crypt-version 29|36 version of the encryption and of the entries\n"
    "                        (default 36)\n"
    "\n"
    "Options take their value as the next argument or after '=' (--names=utf8);\n"
    "\"--\" ends the options.\n"
    "\n"
    "Options of list, test and extract:\n"
    "  --password-file FILE, --password\n"
    "                        the password of an encrypted archive (test and\n"
    "                        extract ask on the terminal when none is given)\n"
    "  -C, --directory DIR   destination folder of extract (created when missing)\n"
    "  --yes / --no          answer every replace question with yes / no\n"
    "\n"
    "Options of create, test and extract:\n"
    "  -v, --verbose         a line for every file (test and extract)\n"
    "  --quiet               show only errors: no progress line, no summary\n"
    "On a terminal, create, test and extract show their progress on stderr.\n"
    "\n"
    "Exit codes:\n"
    "  0    success\n"
    "  1    warning: done, but something was left out (create: an input\n"
    "       skipped; test and extract: a missing volume given up, an entry\n"
    "       with an unknown method; list: damage after the first entries)\n"
    "  2    fatal error (create: an input or the archive cannot be read or\n"
    "       written, a module or catalogue not found; test and extract: a\n"
    "       volume that is not part of the archive)\n"
    "  3    damaged entry or archive (CRC failed), or a wrong password for an\n"
    "       entry's data\n"
    "  5    write error (is the disk full?)\n"
    "  6    cannot open the archive\n"
    "  8    not enough memory\n"
    "  9    cannot create a file or folder\n"
    "  10   not an archive, nothing to extract, or a wrong password for\n"
    "       encrypted headers\n"
    "  64   usage error: unknown command or option, or a bad option value\n"
    "  255  stopped: Ctrl+C, or a question left unanswered (end of input)\n";

std::string Seconds(std::chrono::steady_clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", std::chrono::duration<double>(elapsed).count());
  return text;
}

// What create is asked to do, as its options leave it.
struct CreateRequest {
  // Handlers write straight into this where they can; ParseCreate, RunCreate and ScanCreateInputs
  // fill in what depends on several options, such as level, encryption and word list.
  WriterOptions writer;
  // Set by --store and by --method store alike. Options further down the table test it, so --level
  // and the PPM settings are refused when files are just stored.
  bool store = false;
  // Kept apart from store so that --method can tell that --store was given too.
  bool storeOption = false;  // --store itself
  int level = 3;
  bool allTimes = false;
  bool split = false;
  VolumeNaming naming = VolumeNaming::kNew;
  // Set by either password option. The handlers just note the wish; the password itself is read
  // later by GetPassword.
  bool encrypting = false;
  bool encryptHeaders = false;
  uint8_t cryptVersion = 36;
  // A self-extracting file extracts everything anyway: solid unless
  // --no-solid.
  bool solid = true;
  // Empty when the option was not given, which differs from a given but empty name. The same holds
  // for the two file options below.
  std::optional<std::string> commentFile;
  bool commentUtf16 = false;
  std::optional<std::string> moduleFile;
  std::optional<std::string> messagesFile;
  bool keepSecurity = false;
  bool keepStreams = false;
};

// What one option does to create; false with a message when its value (or
// an option above it in the table) rules it out.
using CreateHandler = bool (*)(const std::string& value, CreateRequest& request, std::string& error);

// One row of kOptions. takesValue steers ParseArgs for every command, while the create member
// matters to ParseCreate alone.
struct OptionSpec {
  const char* name;
  bool takesValue;
  CreateHandler create;  // null: create takes no notice of the option
};

// A number of one to three digits from low to high.
bool SmallNumber(const std::string& text, int low, int high, int& value) {
  int v = 0;
  // The cap of three characters keeps v small whatever they are. "007" passes as 7, "0100" does
  // not, and value stays untouched on failure.
  bool ok = !text.empty() && text.size() <= 3;
  for (char c : text) {
    ok = ok && c >= '0' && c <= '9';
    v = v * 10 + (c - '0');
  }
  if (!ok || v < low || v > high) return false;
  value = v;
  return true;
}

bool PpmNumber(const char* name, const std::string& text, int low, int high, const CreateRequest& request,
               int& value, std::string& error) {
  // The comma expression stores the message and then yields false; many checks below report this
  // way. The test relies on --store and --method standing above the PPM options in kOptions.
  if (request.store) return error = std::string("--") + name + " does not go with storing", false;
  if (!SmallNumber(text, low, high, value))
    return error = std::string("--") + name + " must be a number from " + std::to_string(low) + " to " +
                   std::to_string(high),
           false;
  return true;
}

// Every option of every command. The create handlers run in this order,
// whatever the order on the command line: each may rely on those above it,
// and of several mistakes the first one here is reported.
constexpr OptionSpec kOptions[] = {
    {"store", false,
     [](const std::string&, CreateRequest& r, std::string&) { return r.store = r.storeOption = true; }},
    {"method", true,
     [](const std::string& m, CreateRequest& r, std::string& e) {
       // --store stands first in the table, so its mark is already set here even when it comes
       // later on the command line.
       if (r.storeOption) return e = "give either --method or --store", false;
       if (m != "auto" && m != "lz" && m != "ppm" && m != "store")
         return e = "--method must be auto, lz, ppm or store", false;
       r.store = m == "store";
       if (m == "ppm") r.writer.method = PackMethod::kPpm;
       if (m == "lz") r.writer.method = PackMethod::kLz;
       return true;
     }},
    {"level", true,
     [](const std::string& l, CreateRequest& r, std::string& e) {
       if (l.size() != 1 || l[0] < '1' || l[0] > '5') return e = "--level must be 1, 2, 3, 4 or 5", false;
       if (r.store) return e = "--level does not go with storing", false;
       r.level = l[0] - '0';
       return true;
     }},
    {"ppm-order", true,
     [](const std::string& v, CreateRequest& r, std::string& e) {
       if (!PpmNumber("ppm-order", v, 2, 64, r, r.writer.ppm.order, e)) return false;
       // PpmNumber has just checked the range 2 to 64, which holds orders that cannot be used; by
       // the message below, 17 is one of them.
       if (!PpmOrderEncodable(r.writer.ppm.order))
         return e = "--ppm-order must be 2 to 16, or 19, 22, ... 64 (16 plus a multiple of 3)", false;
       return true;
     }},
    {"ppm-memory", true,
     [](const std::string& v, CreateRequest& r, std::string& e) {
       return PpmNumber("ppm-memory", v, 1, 256, r, r.writer.ppm.memoryMb, e);
     }},
    {"filter", true,
     [](const std::string& v, CreateRequest& r, std::string& e) { return ParseFilterOption(v, r.writer.filter, e); }},
    {"solid", false,
     [](const std::string&, CreateRequest& r, std::string&) {
       // Set at once, so that the --no-solid handler, which runs later, can see the clash.
       r.writer.mainFlags |= kMainSolid;
       return true;
     }},
    {"no-solid", false,
     [](const std::string&, CreateRequest& r, std::string& e) {
       // ParseCreate adds the default flag after the handlers have run, so finding it here tells
       // of an explicit --solid.
       if (r.writer.mainFlags & kMainSolid) return e = "give either --solid or --no-solid", false;
       r.solid = false;
       return true;
     }},
    {"keep-security", false,
     [](const std::string&, CreateRequest& r, std::string& e) {
       // Refused rather than ignored, since the archive would otherwise lack the data that was
       // asked for.
       if (!HostKeepsSecurityAndStreams()) return e = "--keep-security needs a Windows build of kivpack", false;
       return r.keepSecurity = true;
     }},
    {"keep-streams", false,
     [](const std::string&, CreateRequest& r, std::string& e) {
       if (!HostKeepsSecurityAndStreams()) return e = "--keep-streams needs a Windows build of kivpack", false;
       return r.keepStreams = true;
     }},
    {"names", true,
     [](const std::string& n, CreateRequest& r, std::string& e) {
       if (n != "utf8" && n != "compact") return e = "--names must be compact or utf8", false;
       if (n == "utf8") r.writer.names = NameEncoding::kUtf8;
       return true;
     }},
    {"times", true,
     [](const std::string& t, CreateRequest& r, std::string& e) {
       if (t != "mtime" && t != "all") return e = "--times must be mtime or all", false;
       r.allTimes = t == "all";
       return true;
     }},
    {"volume-size", true,
     [](const std::string& v, CreateRequest& r, std::string& e) {
       if (!ParseVolumeSize(v, r.writer.volumeSize))
         return e = "--volume-size must be a number of bytes, optionally followed by k, M or G", false;
       return r.split = true;
     }},
    {"volume-names", true,
     [](const std::string& v, CreateRequest& r, std::string& e) {
       if (v != "new" && v != "old") return e = "--volume-names must be new or old", false;
       // split is set by the --volume-size row above, so the order of the two options on the
       // command line does not matter.
       if (!r.split) return e = "--volume-names needs --volume-size", false;
       if (v == "old") r.naming = VolumeNaming::kOld;
       return true;
     }},
    {"password-file", true,
     [](const std::string&, CreateRequest& r, std::string&) { return r.encrypting = true; }},
    {"password", false, [](const std::string&, CreateRequest& r, std::string&) { return r.encrypting = true; }},
    {"encrypt-headers", false,
     [](const std::string&, CreateRequest& r, std::string& e) {
       if (!r.encrypting)
         return e = "--encrypt-headers and --crypt-version need --password-file FILE or --password", false;
       return r.encryptHeaders = true;
     }},
    {"crypt-version", true,
     [](const std::string& v, CreateRequest& r, std::string& e) {
       if (!r.encrypting)
         return e = "--encrypt-headers and --crypt-version need --password-file FILE or --password", false;
       if (v != "29" && v != "36") return e = "--crypt-version must be 29 or 36", false;
       // stoi cannot throw here, as just "29" and "36" get this far.
       r.cryptVersion = uint8_t(std::stoi(v));
       return true;
     }},
    {"comment", true,
     [](const std::string& v, CreateRequest& r, std::string&) {
       // Just the name is noted; LoadExtras opens the file, after the options have been checked.
       r.commentFile = v;
       return true;
     }},
    {"comment-utf16", false,
     [](const std::string&, CreateRequest& r, std::string& e) {
       if (!r.commentFile) return e = "--comment-utf16 needs --comment FILE", false;
       return r.commentUtf16 = true;
     }},
    {"sfx", true,
     [](const std::string& v, CreateRequest& r, std::string&) {
       r.moduleFile = v;
       return true;
     }},
    {"messages", true,
     [](const std::string& v, CreateRequest& r, std::string&) {
       r.messagesFile = v;
       return true;
     }},
    {"threads", true,
     [](const std::string& v, CreateRequest& r, std::string& e) {
       // Replaces the default that ParseCreate took from the number of cores; on a bad number that
       // default is left as it was.
       if (!SmallNumber(v, 1, 64, r.writer.threads)) return e = "--threads must be a number from 1 to 64", false;
       return true;
     }},
    {"help", false, nullptr},
    {"directory", true, nullptr},
    {"yes", false, nullptr},
    {"no", false, nullptr},
    {"quiet", false, nullptr},
    {"verbose", false, nullptr},
    {"version", false, nullptr},
};

// Returns a pointer into the constant table, so it stays valid for the whole run; null means that
// no command knows the name.
const OptionSpec* FindOption(const std::string& name) {
  for (const OptionSpec& option : kOptions)
    if (name == option.name) return &option;
  return nullptr;
}

struct ParsedArgs {
  std::map<std::string, std::string> options;  // flags map to ""
  // In command-line order: first the archive, then for create the paths to pack.
  std::vector<std::string> positional;
};

bool ParseArgs(const std::vector<std::string>& args, size_t first, ParsedArgs& parsed,
               std::string& error) {
  // Options and plain arguments may be mixed in any order until "--". Whether an option suits the
  // command is not decided here.
  bool optionsEnded = false;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument and a lone "-" count as plain arguments, as does anything after "--".
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      parsed.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    // The short forms are stored under their long names, so later code looks for one key. -h and
    // -v may be repeated, unlike options that reach the duplicate check below.
    if (a == "-h") {
      parsed.options["help"] = "";
      continue;
    }
    if (a == "-v") {
      parsed.options["verbose"] = "";
      continue;
    }
    if (a == "-C") {
      if (i + 1 >= args.size()) return error = "-C needs a value", false;
      // "--directory b -C a" is caught by this check, the reverse order by the one at the end of
      // the loop.
      if (parsed.options.count("directory")) return error = "--directory given twice", false;
      parsed.options["directory"] = args[++i];
      continue;
    }
    if (a.compare(0, 2, "--") != 0) return error = "unknown option " + a, false;
    std::string name = a.substr(2);
    std::optional<std::string> value;
    // Cuts at the first '=', so "--comment=a=b" gives the value "a=b". The value is copied before
    // name is shortened, since it comes from the same string.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* known = FindOption(name);
    if (known == nullptr) return error = "unknown option --" + name, false;
    if (known->takesValue) {
      // "--comment=" has an empty value, not a missing one, and does not swallow the next
      // argument.
      if (!value) {
        if (i + 1 >= args.size()) return error = "--" + name + " needs a value", false;
        // Taken as it stands, even when it starts with a dash: "--comment --quiet" names a file
        // "--quiet".
        value = args[++i];
      }
    } else if (value) {
      return error = "--" + name + " takes no value", false;
    }
    // The map holds one value per name, so a repeat would silently replace the first.
    if (parsed.options.count(name)) return error = "--" + name + " given twice", false;
    parsed.options[name] = value.value_or("");
  }
  return true;
}

bool ReadWholeFile(const fs::path& path, Bytes& out) {
  // Binary mode keeps line ends as they are. A file that cannot be opened leaves out untouched;
  // otherwise its old content is replaced, and an empty file is a success.
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

bool LoadComment(const fs::path& path, bool utf16, Bytes& out, std::string& error) {
  if (!ReadWholeFile(path, out)) return error = "cannot read the comment file " + PathToUtf8(path), false;
  if (!utf16) return true;
  // A view into out, so out must not be changed until the text has been converted into wide.
  std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
  // Drops a UTF-8 byte-order mark, which would otherwise end up as a character of the comment.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::u16string wide;
  if (!Utf8ToUtf16(text, wide))
    return error = "the comment file is not valid UTF-8: " + PathToUtf8(path), false;
  out.clear();
  // Low byte first: U+20AC becomes AC 20. Characters outside the basic plane come as two units and
  // take four bytes.
  for (char16_t u : wide) {
    out.push_back(uint8_t(u));
    out.push_back(uint8_t(u >> 8));
  }
  return true;
}

// The module must leave the archive where a self-extractor looks for it: at
// offset 0 or from 7 to 1,048,560, with no marker inside the module itself.
bool CheckModule(const Bytes& module, std::string& error) {
  // An empty module passes. Otherwise its size is the offset at which the archive will begin, so a
  // module of exactly kLastMarkerOffset bytes still fits.
  if (!module.empty() && (module.size() < kMarkerSize || module.size() > kLastMarkerOffset))
    return error = "the module must be 7 to 1048560 bytes long, so that the archive behind it can "
                   "be found",
           false;
  const Bytes marker = ArchiveMarker();
  const auto hit = std::search(module.begin(), module.end(), marker.begin(), marker.end());
  if (hit != module.end())
    return error = "the module contains an archive marker; the archive behind it would not be found",
           false;
  return true;
}

// --messages: the message block goes between the module and the archive.
bool AddMessageBlock(bool haveModule, const std::string& file, Bytes& module, std::ostream& err) {
  // Without a module there are no texts for the block to translate, and the archive would no
  // longer begin the file.
  if (!haveModule) {
    err << "kivpack: --messages needs --sfx MODULE\n";
    return false;
  }
  Bytes catalogue, block;
  std::string error;
  if (!ReadWholeFile(PathFromUtf8(file), catalogue)) {
    err << "kivpack: cannot read the message file " << file << "\n";
    return false;
  }
  if (!BuildMessageBlock(catalogue, block, error)) {
    err << "kivpack: " << file << ": " << error << "\n";
    return false;
  }
  // Before the insertion module.size() is the offset where the block will start.
  if (module.size() >= kMessageBlockSearchEnd) {
    err << "kivpack: the module is too large for a message block (it must start before byte "
        << kMessageBlockSearchEnd << ")\n";
    return false;
  }
  module.insert(module.end(), block.begin(), block.end());
  // Measured again, since CheckModule saw the module without the block and the archive now starts
  // further back. module is already extended when this fails, so the caller must give up, as
  // LoadExtras does.
  if (module.size() > kLastMarkerOffset) {
    err << "kivpack: module and message block together leave the archive beyond the first MiB\n";
    return false;
  }
  return true;
}

// The password of --password-file or, with --password, from the terminal.
// Never from the command line itself, where other users could read it.
bool GetPassword(const ParsedArgs& parsed, const std::string& what, std::u16string& password,
                 std::ostream& err) {
  // error doubles as the result: it stays empty on success. With neither option given nothing is
  // read and the function succeeds with password as it was; RunList relies on that when no
  // password is given.
  std::string error;
  if (parsed.options.count("password-file") && parsed.options.count("password"))
    error = "give either --password-file or --password";
  else if (parsed.options.count("password-file"))
    ReadPasswordFile(PathFromUtf8(parsed.options.at("password-file")), password, error);
  else if (parsed.options.count("password"))
    PromptPassword(what, password, error);
  if (error.empty()) return true;
  WipePassword(password);
  err << "kivpack: " << error << "\n";
  return false;
}

// The word filter's list, from the text among the inputs (up to a limit,
// read once before packing); none when there is too little text.
std::shared_ptr<const WordDictionary> CountWords(const std::vector<ScanItem>& items, int threads) {
  // The files read: the first ones, up to the limit. The counts do not
  // depend on how the files are shared out.
  constexpr uint64_t kReadLimit = uint64_t(64) << 20;
  // How much of an input to read; item points into items, which must outlive the threads.
  struct Part {
    const ScanItem* item;
    size_t bytes;
  };
  std::vector<Part> parts;
  uint64_t planned = 0;
  for (const ScanItem& item : items) {
    if (item.directory || item.size == 0) continue;
    if (planned >= kReadLimit) break;
    // The last file is cut to what the limit leaves: with 60 MiB planned, a 10 MiB file adds 4.
    parts.push_back({&item, size_t(std::min<uint64_t>(item.size, kReadLimit - planned))});
    planned += parts.back().bytes;
  }
  // May run on several threads at once. They share parts for reading, and each has its own
  // counter, so no locking is needed.
  auto count = [&parts](size_t from, size_t to, WordCounter& counter) {
    std::vector<uint8_t> data;
    for (size_t i = from; i < to; ++i) {
      std::ifstream file(parts[i].item->source, std::ios::binary);
      data.resize(parts[i].bytes);
      file.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
      // Shrinks to what was really read, so a file that became shorter or cannot be opened adds no
      // stale bytes from the buffer.
      data.resize(size_t(file.gcount()));
      if (StartsLikeText(data.data(), data.size())) counter.Add(data.data(), data.size());
    }
  };
  // Runs of files of about the same size, one per thread.
  const size_t runs = size_t(std::clamp<uint64_t>(planned >> 20, 1, uint64_t(std::max(threads, 1))));
  // A run per full MiB planned, at least 1 and at most threads: 3.5 MiB on 8 threads makes 3 runs.
  // The vector keeps its size from here on, so the references handed to threads stay valid.
  std::vector<WordCounter> counters(runs);
  std::vector<std::thread> workers;
  size_t from = 0;
  uint64_t sum = 0;
  for (size_t r = 0; r < runs; ++r) {
    // sum runs on across the loop, and each run takes files until its share of the total is
    // reached. With 100 bytes in 2 runs, the first stops once sum is at least 50; the last takes
    // the remainder.
    size_t to = from;
    while (to < parts.size() && (r + 1 == runs || sum < planned * (r + 1) / runs)) sum += parts[to++].bytes;
    if (r + 1 == runs) count(from, to, counters[r]);
    else workers.emplace_back(count, from, to, std::ref(counters[r]));
    from = to;
  }
  // The counters may be read and merged only after their threads have ended.
  for (std::thread& t : workers) t.join();
  for (size_t r = 1; r < runs; ++r) counters[0].Merge(counters[r]);
  return counters[0].Build();
}

// The options of create through their handlers, in the table's order, and
// what follows from them together.
bool ParseCreate(const ParsedArgs& parsed, CreateRequest& request, std::string& error) {
  // Defaults come first so that the handlers below can overwrite them.
  request.writer.ppm.order = kDefaultPpmOrder;
  request.writer.ppm.memoryMb = kDefaultPpmMemoryMb;
  // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into 1.
  request.writer.threads = int(std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
  // Walks the table, not the command line, which gives the handlers their fixed order. Rows
  // without a create handler are passed over, so create accepts an option such as --yes without
  // using it.
  for (const OptionSpec& option : kOptions) {
    const auto given = parsed.options.find(option.name);
    if (option.create && given != parsed.options.end() && !option.create(given->second, request, error))
      return false;
  }
  // Level 0 stands for storing; a level from the option is 1 to 5, so the two cannot be confused.
  request.writer.level = request.store ? 0 : request.level;
  if (request.solid) request.writer.mainFlags |= kMainSolid;
  if (request.split && request.naming == VolumeNaming::kNew) request.writer.mainFlags |= kMainNewNumbering;
  // RunCreate uses positional[0] without a check of its own, so this test has to pass first.
  if (parsed.positional.size() < 2)
    return error = "create needs an archive name and at least one PATH (see kivpack --help)", false;
  return true;
}

// What goes into the archive besides the files: the comment, and the module
// with its message block in front of the archive.
int LoadExtras(const CreateRequest& request, Bytes& comment, Bytes& module, std::ostream& err) {
  // A warning is kept here while loading goes on; an error returns at once.
  int result = kExitOk;
  std::string error;
  if (request.commentFile) {
    if (!LoadComment(PathFromUtf8(*request.commentFile), request.commentUtf16, comment, error)) {
      err << "kivpack: " << error << "\n";
      return kExitError;
    }
    // Reached as well by a UTF-16 comment whose file holds nothing but a byte-order mark.
    // WriteEntries leaves an empty comment out.
    if (comment.empty()) {
      err << "kivpack: warning: the comment file is empty, no comment written\n";
      result = kExitWarning;
    }
  }
  if (request.moduleFile) {
    fs::path modulePath;
    if (!ResolveShipped(ShippedKind::kModule, *request.moduleFile, ShippedFolders(), modulePath, error)) {
      err << "kivpack: --sfx: " << error << "\n";
      return kExitError;
    }
    const std::string name = PathToUtf8(modulePath);
    if (!ReadWholeFile(modulePath, module)) {
      err << "kivpack: cannot read the module " << name << "\n";
      return kExitError;
    }
    // Done on the bare module, before a message block is added behind it.
    if (!CheckModule(module, error)) {
      err << "kivpack: " << name << ": " << error << "\n";
      return kExitError;
    }
    // A signature covers the file as it was signed: the appended archive
    // breaks it, and Windows then reports the file as altered.
    if (InspectModule(module, module.size()).signature != SignatureState::kNone) {
      err << "kivpack: warning: " << name
          << " is signed, and its signature does not cover the archive; sign the self-extracting file instead\n";
      result = kExitWarning;
    }
  }
  if (request.messagesFile) {
    fs::path catalogue;
    if (!ResolveShipped(ShippedKind::kCatalogue, *request.messagesFile, ShippedFolders(), catalogue, error)) {
      err << "kivpack: --messages: " << error << "\n";
      return kExitError;
    }
    // An empty module file also gives zero bytes, so the option itself is asked, not the module's
    // size.
    if (!AddMessageBlock(request.moduleFile.has_value(), PathToUtf8(catalogue), module, err)) return kExitError;
  }
  return result;
}

// The entries to write, from the paths of the command line; the automatic
// model size and the word list follow from them.
bool ScanCreateInputs(const ParsedArgs& parsed, const fs::path& outPath, CreateRequest& request,
                      ScanResult& scan, std::string& error) {
  std::vector<fs::path> inputs;
  for (size_t i = 1; i < parsed.positional.size(); ++i) inputs.push_back(PathFromUtf8(parsed.positional[i]));
  if (!ScanInputs(inputs, request.allTimes, scan, error)) return false;
  // An archive being replaced may lie inside an input folder.
  std::error_code ec;
  if (fs::exists(outPath, ec)) {
    // fs::equivalent compares the files themselves, so the archive is found even under another
    // spelling of its path. A comparison that fails returns false and the item stays.
    auto self = std::find_if(scan.items.begin(), scan.items.end(), [&](const ScanItem& item) {
      std::error_code e;
      return !item.directory && fs::equivalent(item.source, outPath, e);
    });
    if (self != scan.items.end()) {
      // The message uses the item, so it has to be built before the erase.
      scan.warnings.push_back(PathToUtf8(self->source) + ": the output archive itself, skipped");
      scan.items.erase(self);
    }
  }
  WriterOptions& options = request.writer;
  // PPM models are sized to the input (ppm.memoryMb the most).
  options.inputBytes = 0;
  // Counted after the old archive has been taken out, so its bytes do not enlarge the models.
  for (const ScanItem& item : scan.items) options.inputBytes += item.size;
  // With the automatic method the level decides whether PPM is possible. CountWords reads input
  // files an extra time, so the condition below leaves it out where its list would go unused: when
  // storing, without PPM, or with a filter setting other than auto.
  const bool ppm = options.method == PackMethod::kPpm ||
                   (options.method == PackMethod::kAuto && AutoMayChoosePpm(options.level));
  if (options.level > 0 && ppm && options.filter.mode == FilterOption::kAuto)
    options.words = CountWords(scan.items, options.threads);
  return true;
}

// The descriptor and streams of the entry just written, when asked for.
struct CreateTotals {
  size_t files = 0, folders = 0;
  // bytes adds up the scanned sizes of the files done and is also the base of the progress line;
  // dataBytes is taken from the writer at the end.
  uint64_t bytes = 0, dataBytes = 0;
  std::vector<std::string> warnings;
};

bool KeepMetadata(ArchiveWriter& writer, const CreateRequest& request, const ScanItem& item, CreateTotals& totals,
                  std::string& error) {
  if (!request.keepSecurity && !request.keepStreams) return true;
  return AddFileMetadata(writer, item.source, request.keepSecurity, request.keepStreams, totals.warnings, error);
}

// Writes the module, the comment and every entry through `sink`, which is
// left to the caller to commit or discard.
// A file read for packing moves the progress line on.
class ProgressSource final : public DataSource {
 public:
  // Keeps references to both objects, so the source and the line must outlive it. before is the
  // size of the files already packed.
  ProgressSource(DataSource& inner, ProgressLine& line, uint64_t before, uint64_t total)
      : inner_(inner), line_(line), before_(before), total_(total) {}
  bool Read(uint8_t* buffer, size_t capacity, size_t& got) override {
    const bool ok = inner_.Read(buffer, capacity, got);
    position_ += got;
    // highest_ keeps the line from moving back when a file is read twice: after 100 bytes, a
    // rewind and 30 more, it still shows 100 on top of before_.
    line_.Update(before_ + std::max(position_, highest_), total_);
    highest_ = std::max(position_, highest_);
    return ok;
  }
  bool Rewind() override {
    // highest_ is left alone here: it remembers how far the line has come.
    position_ = 0;
    return inner_.Rewind();
  }

 private:
  DataSource& inner_;
  ProgressLine& line_;
  uint64_t before_, total_;
  uint64_t position_ = 0, highest_ = 0;
};

bool WriteEntries(FileVolumes& sink, bool split, const CreateRequest& request, const Bytes& module,
                  const Bytes& comment, const ScanResult& scan, CreateTotals& totals, ProgressLine& progress,
                  std::string& error) {
  uint64_t allBytes = 0;
  for (const ScanItem& item : scan.items) allBytes += item.directory ? 0 : item.size;
  // ArchiveWriter is built differently for volumes: the cast to Sink selects the constructor for a
  // single file, although both get the same object.
  std::unique_ptr<ArchiveWriter> writerHolder =
      split ? std::make_unique<ArchiveWriter>(sink, request.writer)
            : std::make_unique<ArchiveWriter>(static_cast<Sink&>(sink), request.writer);
  ArchiveWriter& writer = *writerHolder;
  // The files' methods may be planned ahead while earlier files are packed.
  std::vector<ForeseenFile> foreseen;
  // Folders are left out, so the position in foreseen equals the fileIndex passed to AddFile
  // below. The two loops must skip the same items.
  for (const ScanItem& item : scan.items) {
    if (item.directory) continue;
    const fs::path path = item.source;
    // Copies the path and opens the file when called, so building this list opens nothing. A null
    // result tells that the file cannot be opened.
    foreseen.push_back({[path]() -> std::unique_ptr<DataSource> {
                          auto file = std::make_unique<FileSource>(path);
                          if (!file->IsOpen()) return nullptr;
                          return file;
                        },
                        item.size});
  }
  writer.Foresee(std::move(foreseen));
  size_t fileIndex = 0;
  // The module goes straight to the sink, ahead of the comment and the entries, so that the
  // archive follows it. An empty one adds no bytes.
  bool ok = sink.Write(module.data(), module.size());
  if (!ok) error = "write error";
  if (ok && !comment.empty()) ok = writer.AddComment(comment, request.commentUtf16);
  for (size_t i = 0; ok && i < scan.items.size(); ++i) {
    const ScanItem& item = scan.items[i];
    if (item.directory) {
      // KeepMetadata follows its entry at once, as what it adds belongs to the entry written last.
      // The && skips it when the entry failed.
      ok = writer.AddDirectory(item.entry) && KeepMetadata(writer, request, item, totals, error);
      ++totals.folders;
      continue;
    }
    FileSource source(item.source);
    if (!source.IsOpen()) {
      error = "cannot open " + PathToUtf8(item.source);
      return false;
    }
    ProgressSource counted(source, progress, totals.bytes, allBytes);
    ok = writer.AddFile(item.entry, progress.Active() ? static_cast<DataSource&>(counted) : source, item.size,
                        fileIndex++) &&
         KeepMetadata(writer, request, item, totals, error);
    ++totals.files;
    // Adds the scanned size, not the bytes read, so that the sum ends at allBytes.
    totals.bytes += item.size;
    // A file packed ahead is not read here.
    progress.Update(totals.bytes, allBytes);
  }
  if (ok) ok = writer.Finish();
  // A message set above, such as that of a failed module write, is kept; otherwise the writer's
  // own text explains the failure.
  if (!ok && error.empty()) error = writer.Error();
  totals.dataBytes = writer.DataBytes();
  return ok;
}

int RunCreate(const ParsedArgs& parsed, std::ostream& out, std::ostream& err) {
  const auto started = std::chrono::steady_clock::now();
  CreateRequest request;
  std::string error;
  if (!ParseCreate(parsed, request, error)) {
    err << "kivpack: " << error << "\n";
    return kExitUsage;
  }
  Bytes comment, module;
  int result = LoadExtras(request, comment, module, err);
  // A warning does not stop the run; it stays in result for the final return.
  if (result == kExitError) return result;

  WriterOptions& options = request.writer;
  // The password is wiped on every way out of here.
  struct Wiper {
    // Refers to the password inside request. wiper is declared after request and so is destroyed
    // first, while the string still exists.
    std::u16string& password;
    ~Wiper() { WipePassword(password); }
  } wiper{options.password};
  if (request.encrypting) {
    // Read before the inputs are scanned and the output is created, so a failure here leaves
    // nothing to undo.
    if (!GetPassword(parsed, parsed.positional[0], options.password, err)) return kExitError;
    // The version selects the key variant: entries by unpVersion, headers by
    // the main header's encryption version.
    options.unpVersion = request.cryptVersion;
    options.encryptVersion = request.cryptVersion;
    options.encryptHeaders = request.encryptHeaders;
  }

  const bool split = request.split;
  const bool withModule = request.moduleFile.has_value();
  // The first volume's name depends on whether there is a module and whether it is a Windows
  // program, so LoadExtras has to come first.
  const fs::path outPath =
      split ? FirstVolumeName(PathFromUtf8(parsed.positional[0]), request.naming, withModule, IsWindowsModule(module))
            : PathFromUtf8(parsed.positional[0]);
  ScanResult scan;
  // Scanning before the sink exists keeps the new temporary file out of the list of inputs.
  if (!ScanCreateInputs(parsed, outPath, request, scan, error)) {
    err << "kivpack: " << error << "\n";
    return kExitError;
  }
  for (const std::string& w : scan.warnings) err << "kivpack: warning: " << w << "\n";
  if (!scan.warnings.empty()) result = kExitWarning;

  // Written under temporary names, so a failed run leaves no half archive.
  CreateTotals totals;
  FileVolumes sink(outPath, split, request.naming);
  if (!sink.IsOpen()) {
    err << "kivpack: cannot create " << PathToUtf8(outPath) << ".kivpack-tmp\n";
    return kExitError;
  }
  ProgressLine progress(!parsed.options.count("quiet"));
  bool ok = WriteEntries(sink, split, request, module, comment, scan, totals, progress, error);
  progress.Clear();
  // Commit may fail too; error then holds its reason and the discard below covers both cases.
  if (ok) ok = sink.Commit(error);
  if (!ok) {
    sink.Discard();
    err << "kivpack: " << error << "\n";
    return kExitError;
  }
  for (const std::string& w : totals.warnings) err << "kivpack: warning: " << w << "\n";
  if (!totals.warnings.empty()) result = kExitWarning;
  // Done after Commit, when the file bears its final name. A failure is a warning, because the
  // archive itself is complete.
  if (!module.empty() && !MarkExecutable(outPath)) {
    err << "kivpack: warning: cannot mark " << PathToUtf8(outPath) << " executable\n";
    result = kExitWarning;
  }
  // Warnings above are printed even with --quiet; here just the summary is left out.
  if (parsed.options.count("quiet")) return result;
  out << "Created " << PathToUtf8(outPath) << ": " << totals.files << (totals.files == 1 ? " file, " : " files, ")
      << totals.folders << (totals.folders == 1 ? " folder, " : " folders, ") << totals.bytes << " bytes "
      << (options.level ? "packed into " + std::to_string(totals.dataBytes) : std::string("stored")) << ", in "
      << Seconds(std::chrono::steady_clock::now() - started) << "\n";
  if (split) {
    out << sink.Names().size() << (sink.Names().size() == 1 ? " volume:" : " volumes:");
    for (const fs::path& name : sink.Names()) out << " " << PathToUtf8(name.filename());
    out << "\n";
  }
  return result;
}

int RunList(const ParsedArgs& parsed, std::ostream& out, std::ostream& err) {
  // Names what is allowed, so an option added to kOptions is refused here until it is listed.
  for (const auto& [name, value] : parsed.options) {
    if (name == "password-file" || name == "password") continue;
    err << "kivpack: list takes no option --" << name << "\n";
    return kExitUsage;
  }
  if (parsed.positional.size() != 1) {
    err << "kivpack: list needs exactly one archive name\n";
    return kExitUsage;
  }
  std::u16string password;
  // With --password, list asks before it opens the archive, unlike test and extract, which leave
  // the question to RunExtract.
  if (!GetPassword(parsed, parsed.positional[0], password, err)) return kExitError;
  ArchiveListing listing;
  std::string error;
  const bool listed = ReadListing(PathFromUtf8(parsed.positional[0]), listing, error, password);
  // Wiped before the result is looked at, so both outcomes are covered.
  WipePassword(password);
  if (!listed) {
    err << "kivpack: " << parsed.positional[0] << ": " << error << "\n";
    // The codes test and extract give for the same failure.
    switch (listing.failure) {
      case ListFailure::kCannotOpen: return kExitOpen;
      case ListFailure::kNotArchive:
      case ListFailure::kPassword: return kExitNoFiles;
      case ListFailure::kDamaged: return kExitCrc;
      case ListFailure::kNone: break;
    }
    return kExitError;
  }
  PrintListing(listing, parsed.positional[0], out);
  // The listing is printed in either case; problems found on the way just change the exit code.
  return listing.problems.empty() ? kExitOk : kExitWarning;
}

int RunExtractCommand(const ParsedArgs& parsed, bool testOnly, std::ostream& out, std::ostream& err) {
  ExtractRequest request;
  request.testOnly = testOnly;
  for (const auto& [name, value] : parsed.options) {
    if (name == "password-file" || name == "password") continue;
    // For test this condition fails and the option ends in the last branch, which refuses it.
    if (name == "directory" && !testOnly) {
      request.destination = value;
    } else if (name == "yes" || name == "no") {
      // Looks up both names, so the clash is found whichever of the two the loop meets first.
      if (parsed.options.count("yes") && parsed.options.count("no")) {
        err << "kivpack: --yes and --no exclude each other\n";
        return kExitUsage;
      }
      request.replace = name == "yes" ? ReplaceChoice::kYes : ReplaceChoice::kNo;
    } else if (name == "quiet") {
      request.quiet = true;
    } else if (name == "verbose") {
      request.verbose = true;
    } else {
      err << "kivpack: " << (testOnly ? "test" : "extract") << " takes no option --" << name << "\n";
      return kExitUsage;
    }
  }
  if (parsed.positional.size() != 1) {
    err << "kivpack: " << (testOnly ? "test" : "extract") << " needs exactly one archive name\n";
    return kExitUsage;
  }
  request.archive = parsed.positional[0];
  // --password alone: the extraction asks on the terminal when it meets an
  // encrypted entry or header, so nothing needs reading here.
  if (parsed.options.count("password-file") &&
      !GetPassword(parsed, request.archive, request.password, err))
    return kExitError;
  const int code = RunExtract(request, out, err);
  WipePassword(request.password);
  return code;
}

}  // namespace

std::string VersionLine() { return std::string("kivpack (Kivtool SFX) ") + KIV_VERSION; }

int RunKivpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << kHelp;
    return kExitUsage;
  }
  const std::string& command = args[0];
  if (command == "help" || command == "--help" || command == "-h") {
    out << kHelp;
    return kExitOk;
  }
  if (command == "version" || command == "--version") {
    out << VersionLine() << "\n";
    return kExitOk;
  }
  // Checked before the options, so that a mistyped command is reported as such and not as a bad
  // option.
  if (command != "create" && command != "list" && command != "test" && command != "extract") {
    err << "kivpack: unknown command " << command << " (see kivpack --help)\n";
    return kExitUsage;
  }
  ParsedArgs parsed;
  std::string error;
  if (!ParseArgs(args, 1, parsed, error)) {
    err << "kivpack: " << error << "\n";
    return kExitUsage;
  }
  // Comes after ParseArgs, so "create --help" works without an archive name, while an unknown
  // option is still reported first.
  if (parsed.options.count("help")) {
    out << kHelp;
    return kExitOk;
  }
  if (parsed.options.count("version")) {
    out << VersionLine() << "\n";
    return kExitOk;
  }
  // GetPassword makes the same test, but its callers return kExitError; caught here, the mistake
  // gives the usage code.
  if (parsed.options.count("password-file") && parsed.options.count("password")) {
    err << "kivpack: give either --password-file or --password\n";
    return kExitUsage;
  }
  // The command is one of four by now, so what is left after test, extract and create is list.
  if (command == "test" || command == "extract") return RunExtractCommand(parsed, command == "test", out, err);
  return command == "create" ? RunCreate(parsed, out, err) : RunList(parsed, out, err);
}

}  // namespace kiv::pack
