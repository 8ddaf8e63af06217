// tovr-bench-gen: seeded web-like folder trees for the benchmark, and a line-by-line comparison of
// two trees' files.
//
//   tovr-bench-gen tree DIR FILES [SEED]     a product's web tree of about FILES files
//   tovr-bench-gen wide DIR FOLDERS [SEED]   one folder holding FOLDERS subfolders, 1-2 files each
//   tovr-bench-gen chains DIR CHAINS DEPTH [SEED]
//                                            CHAINS chains of DEPTH nested folders, 1-2 files each
//   tovr-bench-gen many DIR FILES FOLDERS [SEED]
//                                            FILES files of a few dozen bytes in FOLDERS folders
//   tovr-bench-gen same-lines DIR_A DIR_B    whether both trees hold the same files with the same
//                                            lines, whatever their line endings
//   tovr-bench-gen version                   the version written into each .info
//
// A generated tree is written to DIR, then a summary of it (key=value lines) to DIR.info, last, so
// that a tree with an .info beside it is known to be complete.
//
// The random numbers come from a generator written out here rather than from <random>'s
// distributions, whose results differ between standard libraries: the same seed must give the
// same tree on every machine, so that results from two machines describe the same work.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bump when the trees' contents change, so that cached trees are made again.
constexpr int kGeneratorVersion = 3;

constexpr std::string_view kNetworkText = "file:///C:/Program%20Files/kelv/";
// Another spelling of it, which a run of the exact text leaves and says it left ("?").
constexpr std::string_view kOtherSpelling = "file:///c:/program files/kelv/";

// xoshiro256** seeded through splitmix64.
class Random {
 public:
  explicit Random(std::uint64_t seed) {
    for (auto& word : state_) {
      seed += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
  }
  std::uint64_t Next() {
    const std::uint64_t result = Rotl(state_[1] * 5, 7) * 9;
    const std::uint64_t t = state_[1] << 17;
    state_[2] ^= state_[0];
    state_[3] ^= state_[1];
    state_[1] ^= state_[2];
    state_[0] ^= state_[3];
    state_[2] ^= t;
    state_[3] = Rotl(state_[3], 45);
    return result;
  }
  // In [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  // In [low, high].
  std::uint64_t Between(std::uint64_t low, std::uint64_t high) {
    return low + Next() % (high - low + 1);
  }
  bool Chance(double p) { return Unit() < p; }
  double Normal() {
    // Box-Muller; 1 - Unit() keeps the logarithm away from zero.
    const double u = 1.0 - Unit();
    const double v = Unit();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * 3.14159265358979323846 * v);
  }

 private:
  static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  std::uint64_t state_[4];
};

enum class Kind { Html, Js, Vbs, Css, Txt, Png, Gif };

struct KindInfo {
  Kind kind;
  const char* extension;
  double weight;
  bool text;
  bool selected;  // by the default patterns "*.html | *.js | *.vbs"
};

constexpr KindInfo kKinds[] = {
    {Kind::Html, ".html", 0.30, true, true}, {Kind::Js, ".js", 0.20, true, true},
    {Kind::Vbs, ".vbs", 0.06, true, true},   {Kind::Css, ".css", 0.09, true, false},
    {Kind::Txt, ".txt", 0.09, true, false},  {Kind::Png, ".png", 0.16, false, false},
    {Kind::Gif, ".gif", 0.10, false, false},
};

const KindInfo& InfoOf(Kind kind) { return kKinds[static_cast<int>(kind)]; }

Kind PickKind(Random& random) {
  double at = random.Unit();
  for (const KindInfo& info : kKinds) {
    if (at < info.weight) return info.kind;
    at -= info.weight;
  }
  return Kind::Html;
}

// None of these holds "kelv", so the replacement text "../../kelv/" never occurs by chance and
// every run of the reference pipeline in the other direction finds exactly the files the
// engine rewrote.
constexpr const char* kWords[] = {
    "about",   "account", "action",  "archive", "banner",  "button",  "catalog",  "chapter",
    "client",  "content", "control", "data",    "default", "detail",  "dialog",   "display",
    "docs",    "editor",  "export",  "feature", "footer",  "gallery", "guide",    "header",
    "help",    "history", "import",  "index",   "install", "item",    "layout",   "license",
    "manual",  "menu",    "module",  "news",    "option",  "order",   "overview", "page",
    "panel",   "preview", "print",   "product", "profile", "release", "report",   "result",
    "sample",  "search",  "section", "setting", "setup",   "sidebar", "status",   "style",
    "summary", "support", "table",   "toolbar", "topic",   "update",  "version",  "window"};

class LineMaker {
 public:
  explicit LineMaker(Random& random) : random_(random) {}

  std::string Word() { return kWords[random_.Next() % std::size(kWords)]; }
  std::string Number() { return std::to_string(random_.Between(1, 999)); }
  std::string Words(int low, int high) {
    std::string out = Word();
    for (auto n = random_.Between(low, high); n > 1; --n) {
      out += ' ';
      out += Word();
    }
    return out;
  }

  std::string Line(Kind kind) {
    switch (kind) {
      case Kind::Html:
        switch (random_.Between(0, 9)) {
          case 0:
            return "<p class=\"" + Word() + "\">" + Words(4, 14) + ".</p>";
          case 1:
            return "<a href=\"../" + Word() + "/" + Word() + Number() + ".html\">" + Words(1, 3) +
                   "</a>";
          case 2:
            return "<img src=\"../img/" + Word() + Number() + ".png\" alt=\"" + Words(1, 3) + "\">";
          case 3:
            return "<div id=\"" + Word() + Number() + "\" class=\"" + Word() + "\">";
          case 4:
            return "</div>";
          case 5:
            return "  <td>" + Words(1, 3) + "</td><td>" + Number() + "</td>";
          case 6:
            return "  <li><a href=\"" + Word() + Number() + ".html\">" + Words(1, 4) + "</a></li>";
          case 7:
            return "<!-- " + Words(3, 8) + " -->";
          case 8:
            return "<meta name=\"" + Word() + "\" content=\"" + Words(2, 6) + "\">";
          default:
            return "<h2>" + Words(2, 5) + "</h2>";
        }
      case Kind::Js:
        switch (random_.Between(0, 7)) {
          case 0:
            return "var " + Word() + Number() + " = \"" + Words(1, 4) + "\";";
          case 1:
            return "function " + Word() + Number() + "(a, b) {";
          case 2:
            return "  return a + b * " + Number() + ";";
          case 3:
            return "}";
          case 4:
            return "  document.getElementById(\"" + Word() + Number() +
                   "\").style.display = \"none\";";
          case 5:
            return "// " + Words(3, 10);
          case 6:
            return "  if (" + Word() + " > " + Number() + ") { " + Word() + " = " + Word() +
                   " - 1; }";
          default:
            return "  " + Word() + ".push(\"" + Word() + Number() + "\");";
        }
      case Kind::Vbs:
        switch (random_.Between(0, 6)) {
          case 0:
            return "Dim " + Word() + Number();
          case 1:
            return "Set " + Word() + " = CreateObject(\"Scripting.FileSystemObject\")";
          case 2:
            return "If " + Word() + " = " + Number() + " Then";
          case 3:
            return "End If";
          case 4:
            return "' " + Words(3, 9);
          case 5:
            return Word() + " = " + Word() + " & \"" + Words(1, 3) + "\"";
          default:
            return "MsgBox \"" + Words(2, 6) + "\"";
        }
      case Kind::Css:
        switch (random_.Between(0, 3)) {
          case 0:
            return "." + Word() + " { color: #" + Number() + "; }";
          case 1:
            return "#" + Word() + Number() + " { margin: " + Number() + "px; }";
          case 2:
            return "  font-family: Arial, sans-serif;";
          default:
            return "." + Word() + " ." + Word() + " { padding: " + Number() + "px " + Number() +
                   "px; }";
        }
      default:
        return Words(5, 16) + ".";
    }
  }

  // A line holding the network text exactly once.
  std::string HolderLine(Kind kind) {
    const std::string base(kNetworkText);
    switch (kind) {
      case Kind::Html:
        switch (random_.Between(0, 2)) {
          case 0:
            return "<a href=\"" + base + Word() + "/" + Word() + Number() + ".html\">" +
                   Words(1, 3) + "</a>";
          case 1:
            return "<script src=\"" + base + "lib/" + Word() + Number() + ".js\"></script>";
          default:
            return "<img src=\"" + base + "img/" + Word() + Number() + ".gif\" alt=\"" + Word() +
                   "\">";
        }
      case Kind::Js:
        if (random_.Chance(0.5)) return "var " + Word() + "Base = \"" + base + Word() + "/\";";
        return "  window.open(\"" + base + "help/" + Word() + Number() + ".html\");";
      case Kind::Vbs:
        if (random_.Chance(0.5))
          return Word() + " = \"" + base + "data/" + Word() + Number() + ".txt\"";
        return "Navigate \"" + base + "index.html\"";
      case Kind::Css:
        return "  background: url(\"" + base + "img/" + Word() + Number() + ".png\");";
      default:
        return "See " + base + Word() + ".html for " + Words(1, 3) + ".";
    }
  }

  // A line holding one other local file address, as product pages hold them: the system's help,
  // other products below the same install folder, spelled with "%20" or a space, in other cases,
  // and near misses of the network text that a look has to read far into to tell from it. None
  // holds the network text, or another spelling of it, or "../../kelv/".
  std::string AddressLine(Kind kind) {
    return UrlLine(kind, OtherAddress(), random_.Between(0, 2));
  }

  // A line holding another spelling of the network text.
  std::string OtherSpellingLine(Kind kind) {
    return UrlLine(kind, std::string(kOtherSpelling) + Word() + Number() + ".html", 0);
  }

 private:
  std::string OtherAddress() {
    const std::string product = Word() + Number();
    switch (random_.Between(0, 9)) {
      case 0:
        return "file:///C:/Windows/help/" + Word() + "_" + Number() + ".css";
      case 1:
        return "file:///C:/Program%20Files/" + product + "/readme.htm";
      case 2:
        return "file:///C:/Program Files/" + product + "/" + Word() + ".html";
      case 3:
        return "file:///c:/program%20files/" + product + "/" + Word() + ".js";
      case 4:
        return "FILE://localhost/C|/PROGRAM FILES/" + product + "/";
      case 5:
        // The network text but for its last byte.
        return "file:///C:/Program%20Files/kelvin/" + Word() + ".html";
      case 6:
        return "file:///D:/Program%20Files/kelv/" + Word() + ".html";
      case 7:
        // "%25" is "%" itself, which stays encoded: no spelling of the install folder.
        return "file:///C:/Program%2520Files/kelv/" + Word() + ".html";
      case 8:
        // A longer scheme: no file URL at all.
        return "myfile:///C:/Program Files/kelv/" + Word() + ".html";
      default:
        return "file:///C:/Documents%20and%20Settings/All%20Users/" + Word() + Number() + ".txt";
    }
  }

  std::string UrlLine(Kind kind, const std::string& url, std::uint64_t form) {
    switch (kind) {
      case Kind::Html:
        if (form == 0) return "<a href=\"" + url + "\">" + Words(1, 3) + "</a>";
        if (form == 1) return "<link rel=\"stylesheet\" href=\"" + url + "\">";
        return "<img src=\"" + url + "\" alt=\"" + Word() + "\">";
      case Kind::Js:
        if (form == 0) return "  window.open(\"" + url + "\");";
        return "var " + Word() + "Url = \"" + url + "\";";
      case Kind::Vbs:
        return "Navigate \"" + url + "\"";
      case Kind::Css:
        return "  background: url(\"" + url + "\");";
      default:
        return "See " + url + " for " + Words(1, 3) + ".";
    }
  }

  Random& random_;
};

struct PlannedFile {
  std::string path;  // relative to the tree's root
  Kind kind = Kind::Html;
  std::uint64_t size = 0;
  bool crlf = true;
  bool final_line_end = true;
  int occurrences = 0;  // of the network text
  int addresses = 0;    // other file addresses
  bool footer = false;  // one of them on the page's last line, as a footer's link
  int spellings = 0;    // other spellings of the network text
};

struct TreeSummary {
  std::uint64_t folders = 0, files = 0, bytes = 0;
  std::uint64_t selected = 0, selected_bytes = 0, holders = 0, occurrences = 0, decoys = 0;
  std::uint64_t largest = 0, largest_selected = 0;
  // Selected files holding other file addresses, and holding another spelling of the text.
  std::uint64_t addressed = 0, spelled = 0;
};

// Lines drawn from a pool made once, so that gigabytes of text cost little more than their writing.
class ContentWriter {
 public:
  explicit ContentWriter(Random& random) : random_(random), maker_(random) {
    for (const KindInfo& info : kKinds) {
      if (!info.text) continue;
      auto& pool = pools_[info.kind];
      for (int i = 0; i < 4096; ++i) pool.push_back(maker_.Line(info.kind));
    }
  }

  void Fill(const PlannedFile& file, std::string& out) {
    out.clear();
    if (!InfoOf(file.kind).text) {
      FillBinary(file, out);
      return;
    }
    const std::string_view end = file.crlf ? "\r\n" : "\n";
    // Byte offsets at which a line with a URL goes in, so that they spread through the file; an
    // offset at the file's size puts one on its last line.
    enum class Url { Holder, Address, Spelling };
    std::vector<std::pair<std::uint64_t, Url>> marks;
    const auto mark = [&](int count, Url url) {
      for (int i = 0; i < count; ++i) marks.emplace_back(random_.Between(0, file.size), url);
    };
    mark(file.occurrences, Url::Holder);
    mark(file.addresses - (file.footer ? 1 : 0), Url::Address);
    mark(file.spellings, Url::Spelling);
    if (file.footer) marks.emplace_back(file.size, Url::Address);
    std::sort(marks.begin(), marks.end());
    std::size_t next_mark = 0;
    const auto& pool = pools_[file.kind];
    while (out.size() < file.size || next_mark < marks.size()) {
      if (next_mark < marks.size() && marks[next_mark].first <= out.size()) {
        switch (marks[next_mark++].second) {
          case Url::Holder:
            out += maker_.HolderLine(file.kind);
            break;
          case Url::Address:
            out += maker_.AddressLine(file.kind);
            break;
          case Url::Spelling:
            out += maker_.OtherSpellingLine(file.kind);
            break;
        }
      } else {
        out += pool[random_.Next() % pool.size()];
      }
      out += end;
    }
    if (!file.final_line_end) out.resize(out.size() - end.size());
  }

 private:
  void FillBinary(const PlannedFile& file, std::string& out) {
    out = file.kind == Kind::Png ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string("GIF89a");
    out.reserve(file.size);
    while (out.size() + 8 <= file.size) {
      const std::uint64_t word = random_.Next();
      out.append(reinterpret_cast<const char*>(&word), 8);
    }
    while (out.size() < file.size) out += static_cast<char>(random_.Next());
  }

  Random& random_;
  LineMaker maker_;
  std::map<Kind, std::vector<std::string>> pools_;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "tovr-bench-gen: %s\n", what.c_str());
  std::exit(2);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) Fail("cannot create " + path.string());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) Fail("cannot write " + path.string());
}

void MakeFolder(const fs::path& path) {
  std::error_code error;
  fs::create_directories(path, error);
  if (error) Fail("cannot create " + path.string() + ": " + error.message());
}

void WriteSummary(const fs::path& root, const TreeSummary& summary, std::uint64_t seed) {
  std::ofstream info(root.string() + ".info");
  info << "version=" << kGeneratorVersion << "\nseed=" << seed << "\nfolders=" << summary.folders
       << "\nfiles=" << summary.files << "\nbytes=" << summary.bytes
       << "\nselected=" << summary.selected << "\nselected_bytes=" << summary.selected_bytes
       << "\nholders=" << summary.holders << "\noccurrences=" << summary.occurrences
       << "\ndecoys=" << summary.decoys << "\nlargest=" << summary.largest
       << "\nlargest_selected=" << summary.largest_selected << "\naddressed=" << summary.addressed
       << "\nspelled=" << summary.spelled << "\n";
  if (!info.flush()) Fail("cannot write " + root.string() + ".info");
}

void WriteTree(const fs::path& root, std::vector<PlannedFile>& files, std::uint64_t folders,
               Random& random, std::uint64_t seed) {
  TreeSummary summary;
  summary.folders = folders;
  ContentWriter writer(random);
  std::string bytes;
  for (const PlannedFile& file : files) {
    const fs::path path = root / file.path;
    MakeFolder(path.parent_path());
    writer.Fill(file, bytes);
    WriteFile(path, bytes);
    const bool selected = InfoOf(file.kind).selected;
    ++summary.files;
    summary.bytes += bytes.size();
    summary.largest = std::max<std::uint64_t>(summary.largest, bytes.size());
    summary.occurrences += file.occurrences;
    if (selected) {
      ++summary.selected;
      summary.selected_bytes += bytes.size();
      summary.largest_selected = std::max<std::uint64_t>(summary.largest_selected, bytes.size());
      if (file.occurrences > 0) ++summary.holders;
      if (file.addresses > 0) ++summary.addressed;
      if (file.spellings > 0) ++summary.spelled;
    } else if (file.occurrences > 0) {
      ++summary.decoys;
    }
  }
  WriteSummary(root, summary, seed);
}

std::uint64_t LogNormalSize(Random& random) {
  // A median near 4 KB with a long tail: most web files are small, a few are large.
  const double size = std::exp(std::log(4000.0) + 1.25 * random.Normal());
  return static_cast<std::uint64_t>(std::clamp(size, 200.0, 300.0 * 1024));
}

PlannedFile PlanFile(Random& random, const std::string& folder, std::uint64_t index) {
  PlannedFile file;
  file.kind = PickKind(random);
  const char* stems[] = {"page", "index", "lib", "help", "data", "img", "topic", "part"};
  file.path = folder + stems[random.Next() % std::size(stems)] + std::to_string(index) +
              InfoOf(file.kind).extension;
  file.size = LogNormalSize(random);
  file.crlf = !random.Chance(0.15);
  file.final_line_end = !random.Chance(0.05);
  return file;
}

void GenerateTree(const fs::path& root, std::uint64_t file_count, std::uint64_t seed) {
  Random random(seed);
  // Folders are laid out breadth first, 0 to 6 levels below the root, each with a few to a couple
  // of dozen files and a few subfolders. The branching grows with the size of the tree so that
  // six levels hold it, with room to spare.
  constexpr int kMaxDepth = 6;
  constexpr double kMeanFiles = 13.0;
  double branching = 1.2;
  for (;;) {
    double folders = 0, level = 1;
    for (int depth = 0; depth <= kMaxDepth; ++depth, level *= branching) folders += level;
    if (folders * kMeanFiles >= 1.3 * static_cast<double>(file_count)) break;
    branching += 0.1;
  }
  const auto max_subfolders = static_cast<std::uint64_t>(std::ceil(2 * branching));

  struct Folder {
    std::string path;  // with a trailing separator, empty for the root
    int depth;
  };
  std::vector<Folder> queue{{"", 0}};
  std::vector<PlannedFile> files;
  std::uint64_t folder_count = 0;
  for (std::size_t at = 0; files.size() < file_count; ++at) {
    if (at == queue.size()) queue.push_back({"more" + std::to_string(at) + "/", 1});
    const Folder folder = queue[at];
    ++folder_count;
    for (auto n = random.Between(2, 24); n > 0 && files.size() < file_count; --n)
      files.push_back(PlanFile(random, folder.path, files.size()));
    if (folder.depth < kMaxDepth) {
      for (auto n = random.Between(folder.depth == 0 ? 2 : 0, max_subfolders); n > 0; --n) {
        queue.push_back({folder.path + kWords[random.Next() % std::size(kWords)] +
                             std::to_string(queue.size()) + "/",
                         folder.depth + 1});
      }
    }
  }

  // A few files of several megabytes, among those a run reads.
  std::vector<std::size_t> selected, decoy_candidates;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (InfoOf(files[i].kind).selected)
      selected.push_back(i);
    else if (InfoOf(files[i].kind).text)
      decoy_candidates.push_back(i);
  }
  if (selected.empty()) Fail("the tree is too small to hold a selected file");
  const std::uint64_t big = std::max<std::uint64_t>(2, file_count / 4000);
  for (std::uint64_t i = 0; i < big; ++i)
    files[selected[random.Next() % selected.size()]].size = random.Between(2, 8) << 20;

  // Exactly a tenth of the selected files hold the network text, 1 to 20 times; a tenth of the
  // unselected text files are decoys that hold it too but must be left alone.
  auto pick = [&random](std::vector<std::size_t>& from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      std::swap(from[i], from[i + random.Next() % (from.size() - i)]);
    from.resize(count);
  };
  pick(selected, (selected.size() + 5) / 10);
  for (std::size_t i : selected) files[i].occurrences = static_cast<int>(random.Between(1, 20));
  // Half of all text files hold other local file addresses, 1 to 8 of them, and half of those
  // that are pages end with one, on their last line, as a footer's link; one selected file in two
  // hundred holds another spelling of the text, which a run of the exact text must find too.
  for (PlannedFile& file : files) {
    if (InfoOf(file.kind).text && random.Chance(0.5)) {
      file.addresses = static_cast<int>(random.Between(1, 8));
      file.footer = file.kind == Kind::Html && random.Chance(0.5);
    }
    if (InfoOf(file.kind).selected && random.Chance(0.005)) file.spellings = 1;
  }
  pick(decoy_candidates, (decoy_candidates.size() + 5) / 10);
  for (std::size_t i : decoy_candidates)
    files[i].occurrences = static_cast<int>(random.Between(1, 5));

  WriteTree(root, files, folder_count, random, seed);
}

// Folders made only to measure the walk: `chains` chains of `depth` nested folders below the root,
// each folder holding one or two small .html and .js files without the network text. One chain of
// depth one a folder is the wide tree, whose folder names and files this keeps as they were.
void GenerateFolders(const fs::path& root, std::uint64_t chains, std::uint64_t depth,
                     std::uint64_t seed) {
  Random random(seed);
  std::vector<PlannedFile> files;
  for (std::uint64_t chain = 0; chain < chains; ++chain) {
    std::string folder;
    for (std::uint64_t level = 0; level < depth; ++level) {
      char name[24];
      std::snprintf(name, sizeof name, level == 0 ? "d%05llu/" : "d%llu/",
                    static_cast<unsigned long long>(level == 0 ? chain : level));
      folder += name;
      for (auto n = random.Between(1, 2); n > 0; --n) {
        PlannedFile file;
        file.kind = random.Chance(0.5) ? Kind::Html : Kind::Js;
        file.path = folder + "f" + std::to_string(n) + InfoOf(file.kind).extension;
        file.size = random.Between(400, 3000);
        files.push_back(std::move(file));
      }
    }
  }
  WriteTree(root, files, chains * depth + 1, random, seed);
}

// A tree for the run's memory: `file_count` files of a few dozen bytes spread evenly over
// `folder_count` folders, two levels below the root (a folder of groups of about 200 folders), so
// that almost everything the run holds is its listings and little is the files' text. About one
// file in eleven is selected by the default patterns. Written without the plan the other trees
// use: a million planned paths would cost more than the files.
void GenerateMany(const fs::path& root, std::uint64_t file_count, std::uint64_t folder_count,
                  std::uint64_t seed) {
  if (folder_count == 0) Fail("many needs at least one folder");
  Random random(seed);
  LineMaker maker(random);
  constexpr Kind kManyKinds[] = {Kind::Html, Kind::Js, Kind::Vbs, Kind::Css, Kind::Txt};
  // Out of 100 files: 5 .html, 3 .js, 1 .vbs, 30 .css, 61 .txt.
  constexpr int kManyShares[] = {5, 3, 1, 30, 61};
  std::vector<Kind> kinds;
  for (std::size_t k = 0; k < std::size(kManyKinds); ++k)
    kinds.insert(kinds.end(), kManyShares[k], kManyKinds[k]);

  const std::uint64_t groups = (folder_count + 199) / 200;
  std::vector<fs::path> folders;
  for (std::uint64_t g = 0; g < groups; ++g) folders.push_back(root / ("g" + std::to_string(g)));
  for (std::uint64_t i = groups; i < folder_count; ++i)
    folders.push_back(folders[i % groups] / ("d" + std::to_string(i)));
  for (const fs::path& folder : folders) MakeFolder(folder);

  TreeSummary summary;
  summary.folders = folder_count + 1;
  std::string bytes;
  for (std::uint64_t i = 0; i < file_count; ++i) {
    const Kind kind = kinds[random.Next() % kinds.size()];
    bytes = maker.Line(kind).substr(0, random.Between(20, 70));
    bytes += "\r\n";
    WriteFile(folders[i % folder_count] / ("f" + std::to_string(i) + InfoOf(kind).extension),
              bytes);
    ++summary.files;
    summary.bytes += bytes.size();
    summary.largest = std::max<std::uint64_t>(summary.largest, bytes.size());
    if (InfoOf(kind).selected) {
      ++summary.selected;
      summary.selected_bytes += bytes.size();
      summary.largest_selected = std::max<std::uint64_t>(summary.largest_selected, bytes.size());
    }
  }
  WriteSummary(root, summary, seed);
}

// A file's lines: split at CR LF, a lone CR or a lone LF, with empty lines at the end dropped, so
// that the engine's output (CR LF everywhere, one final CR LF) and sed's (endings as they were)
// compare equal exactly when their text is the same.
std::vector<std::string_view> SplitLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      lines.push_back(bytes.substr(at));
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 1;
    if (bytes[end] == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int CompareTrees(const fs::path& a, const fs::path& b) {
  std::uint64_t same = 0, differ = 0;
  auto files_of = [](const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> names = files_of(a);
  if (names != files_of(b)) {
    std::fprintf(stderr, "tovr-bench-gen: %s and %s hold different files\n", a.c_str(), b.c_str());
    return 1;
  }
  for (const std::string& name : names) {
    const std::string left = ReadAll(a / name), right = ReadAll(b / name);
    if (SplitLines(left) == SplitLines(right)) {
      ++same;
    } else {
      if (++differ <= 5) std::fprintf(stderr, "tovr-bench-gen: lines differ: %s\n", name.c_str());
    }
  }
  std::printf("same=%llu differ=%llu\n", static_cast<unsigned long long>(same),
              static_cast<unsigned long long>(differ));
  return differ == 0 && same > 0 ? 0 : 1;
}

std::uint64_t ParseCount(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') Fail(std::string("not a number: ") + text);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view usage =
      "usage: tovr-bench-gen tree|wide DIR COUNT [SEED]\n"
      "       tovr-bench-gen chains DIR CHAINS DEPTH [SEED]\n"
      "       tovr-bench-gen many DIR FILES FOLDERS [SEED]\n"
      "       tovr-bench-gen version\n"
      "       tovr-bench-gen same-lines DIR_A DIR_B\n";
  // The script compares this with a cached tree's .info to know whether to make it again.
  if (argc == 2 && std::string_view(argv[1]) == "version") {
    std::printf("%d\n", kGeneratorVersion);
    return 0;
  }
  if (argc < 4) {
    std::fputs(usage.data(), stderr);
    return 2;
  }
  const std::string_view command = argv[1];
  if (command == "same-lines") return CompareTrees(argv[2], argv[3]);

  // tree and wide take one count, chains and many two; a seed may follow.
  const bool two_counts = command == "chains" || command == "many";
  if (command != "tree" && command != "wide" && !two_counts) {
    std::fputs(usage.data(), stderr);
    return 2;
  }
  const int counts = two_counts ? 2 : 1;
  if (argc < 3 + counts || argc > 4 + counts) {
    std::fputs(usage.data(), stderr);
    return 2;
  }
  const fs::path root = argv[2];
  const std::uint64_t count = ParseCount(argv[3]);
  const std::uint64_t second = two_counts ? ParseCount(argv[4]) : 0;
  const std::uint64_t seed = argc > 3 + counts ? ParseCount(argv[3 + counts]) : 4;
  if (fs::exists(root)) Fail(root.string() + " exists already");
  MakeFolder(root);
  if (command == "tree") {
    GenerateTree(root, count, seed);
  } else if (command == "wide") {
    GenerateFolders(root, count, 1, seed);
  } else if (command == "chains") {
    GenerateFolders(root, count, second, seed);
  } else {
    GenerateMany(root, count, second, seed);
  }
  return 0;
}
