// docs/architecture.md's "Where things live" checked against the tree: every
// file and folder its table names exists, and every folder that holds source
// code is named by the table, itself or through its parent. Build trees,
// node_modules, the fuzz corpora and hidden folders are not the project's
// sources and are left out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSection = "## Where things live";

struct Row {
  int line = 0;
  std::vector<std::string> places;    // the first column: folders (ending in "/") and files
  std::vector<std::string> mentions;  // names in backticks in the second column
};

std::vector<std::string> Backticked(std::string_view cell) {
  std::vector<std::string> names;
  for (std::size_t at = cell.find('`'); at != std::string_view::npos; at = cell.find('`', at)) {
    const std::size_t end = cell.find('`', at + 1);
    if (end == std::string_view::npos) break;
    names.emplace_back(cell.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

// The rows of the section's table; the header and its rule are not rows.
std::vector<Row> ReadTable(std::string_view doc) {
  std::vector<Row> rows;
  std::istringstream in{std::string(doc)};
  std::string line;
  bool inSection = false;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.starts_with("## ")) inSection = line == kSection;
    if (!inSection || !line.starts_with("| `")) continue;
    const std::size_t split = line.find(" | ", 2);
    if (split == std::string::npos) continue;
    rows.push_back({number, Backticked(std::string_view(line).substr(0, split)),
                    Backticked(std::string_view(line).substr(split))});
  }
  return rows;
}

// A name in backticks that names a file or folder rather than a type, a
// command or a pattern of names.
bool LooksLikePath(const std::string& name) {
  if (name.empty() || name.find_first_of(" <>\"':()=,") != std::string::npos) return false;
  if (name.find('/') != std::string::npos) return true;
  static const std::set<std::string, std::less<>> kExtensions = {
      ".h",  ".cpp", ".hpp", ".sh", ".py", ".md",  ".cmake", ".rc",   ".idl", ".def",
      ".in", ".wxs", ".mjs", ".js", ".reg", ".txt", ".json",  ".dict", ".ico"};
  return kExtensions.count(fs::path(name).extension().string()) > 0;
}

// Whether `pattern` names something below `dir`; a "*" in its last part
// stands for any characters.
bool Exists(const fs::path& dir, std::string_view pattern) {
  std::string text(pattern);
  if (text.ends_with('/')) text.pop_back();
  const fs::path path(text);
  const std::string last = path.filename().string();
  const std::size_t star = last.find('*');
  if (star == std::string::npos) return fs::exists(dir / path);
  const fs::path parent = dir / path.parent_path();
  if (!fs::is_directory(parent)) return false;
  const std::string head = last.substr(0, star);
  const std::string tail = last.substr(star + 1);
  for (const auto& entry : fs::directory_iterator(parent)) {
    const std::string name = entry.path().filename().string();
    if (name.size() >= head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail)) return true;
  }
  return false;
}

// A bare file name (perhaps with a "*") found anywhere below `dir`.
bool FoundBelow(const fs::path& dir, const std::string& name) {
  if (!fs::is_directory(dir)) return false;
  if (Exists(dir, name)) return true;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_directory() && Exists(entry.path(), name)) return true;
  }
  return false;
}

bool Skipped(const fs::path& rel) {
  const auto first = rel.begin();
  if (first == rel.end()) return false;
  for (const auto& part : rel) {
    const std::string text = part.string();
    if (text.starts_with('.') || text == "node_modules") return true;
  }
  const std::string top = first->string();
  if (top.starts_with("build") || top == "dist") return true;
  return rel.generic_string().starts_with("fuzz/corpus");
}

bool IsSource(const fs::path& file) {
  static const std::set<std::string, std::less<>> kExtensions = {".h",  ".cpp", ".hpp", ".sh", ".py", ".mjs",
                                                                 ".js", ".cmake", ".rc", ".idl", ".def", ".in"};
  return file.filename() == "CMakeLists.txt" || kExtensions.count(file.extension().string()) > 0;
}

// Every folder below the root (not the root itself) that holds a source file.
std::set<std::string> SourceFolders(const fs::path& root) {
  std::set<std::string> folders;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), root);
    if (Skipped(rel)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !IsSource(it->path())) continue;
    const std::string folder = rel.parent_path().generic_string();
    if (!folder.empty()) folders.insert(folder + "/");
  }
  return folders;
}

// What the table says that the tree under `root` contradicts, one line each.
std::vector<std::string> Problems(const fs::path& root, std::string_view doc) {
  std::vector<std::string> problems;
  const auto rows = ReadTable(doc);
  if (rows.empty()) return {"no table under \"" + std::string(kSection) + "\""};
  std::set<std::string> named;
  for (const auto& row : rows) {
    for (const auto& place : row.places) {
      if (place.ends_with('/')) named.insert(place);
    }
  }
  for (const auto& row : rows) {
    const std::string at = "line " + std::to_string(row.line) + ": `";
    std::vector<fs::path> folders;
    for (const auto& place : row.places) {
      if (!Exists(root, place)) problems.push_back(at + place + "` is not in the tree");
      folders.push_back(place.ends_with('/') ? fs::path(place) : fs::path(place).parent_path());
    }
    for (const auto& mention : row.mentions) {
      if (!LooksLikePath(mention) || Exists(root, mention)) continue;
      const bool bare = mention.find('/') == std::string::npos;
      const bool found = std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
        return Exists(root / folder, mention) || (bare && FoundBelow(root / folder, mention));
      });
      if (!found) problems.push_back(at + mention + "` is named but not found");
    }
  }
  for (const auto& folder : SourceFolders(root)) {
    const std::string parent = fs::path(folder.substr(0, folder.size() - 1)).parent_path().generic_string();
    if (named.count(folder) || (!parent.empty() && named.count(parent + "/"))) continue;
    problems.push_back("`" + folder + "` holds sources but the table names neither it nor its folder");
  }
  return problems;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ArchitectureDoc, WhereThingsLiveMatchesTheTree) {
  const fs::path root = HESTARA_SOURCE_DIR;
  const std::string doc = ReadText(root / "docs" / "architecture.md");
  // The table was found and is the whole tree's (a wrong section would name little).
  EXPECT_GT(ReadTable(doc).size(), 40u);
  std::string listing;
  const auto problems = Problems(root, doc);
  for (const auto& p : problems) listing += "  " + p + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problem(s) in docs/architecture.md:\n" << listing;
}

// A tree of a few files, made for one case and removed after it.
class SmallTree {
 public:
  explicit SmallTree(const std::vector<std::string>& files) {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("hestara-architecture-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root_);
    for (const auto& file : files) {
      fs::create_directories((root_ / file).parent_path());
      std::ofstream(root_ / file) << "x\n";
    }
  }
  ~SmallTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  SmallTree(const SmallTree&) = delete;
  SmallTree& operator=(const SmallTree&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

struct TreeCase {
  const char* what;
  std::vector<std::string> files;
  const char* table;    // the rows under the section's header
  const char* problem;  // a part of the one problem expected; null: none
};

// The rules themselves, one row each, so the check of the real tree cannot
// pass by accepting everything.
TEST(ArchitectureDoc, RefusesWhatTheTreeContradicts) {
  const TreeCase cases[] = {
      {"a folder and its files named", {"lib/a.cpp", "lib/a.h"}, "| `lib/` | the library (`a.h`) |\n", nullptr},
      {"a named folder that is not there", {"lib/a.cpp"}, "| `lib/`, `gone/` | x |\n", "`gone/` is not in the tree"},
      {"a named file that is not there", {"lib/a.cpp"}, "| `lib/`, `lib/b.cpp` | x |\n",
       "`lib/b.cpp` is not in the tree"},
      {"a mention that is nowhere", {"lib/a.cpp"}, "| `lib/` | the reader (`reader.h`) |\n",
       "`reader.h` is named but not found"},
      {"a mention below the row's folder", {"lib/deep/r.h"}, "| `lib/` | the reader (`deep/r.h`, `r.h`) |\n",
       nullptr},
      {"a mention by pattern", {"lib/web_ui_gate.cpp"}, "| `lib/` | the page (`web_ui*.cpp`, `lib/*.cpp`) |\n",
       nullptr},
      {"a pattern that matches nothing", {"lib/a.cpp"}, "| `lib/` | the page (`web_*.cpp`) |\n",
       "`web_*.cpp` is named but not found"},
      {"names that are no paths", {"lib/a.cpp"}, "| `lib/` | `CReader`, `./run test`, `a::b`, `x<y>.h` |\n", nullptr},
      {"a source folder not named", {"lib/a.cpp", "app/main.cpp"}, "| `lib/` | x |\n",
       "`app/` holds sources but the table names neither it nor its folder"},
      {"a subfolder through its folder", {"lib/a.cpp", "lib/sub/b.cpp"}, "| `lib/` | x |\n", nullptr},
      {"but not two levels down",
       {"lib/a.cpp", "lib/sub/deeper/b.cpp"},
       "| `lib/` | x |\n",
       "`lib/sub/deeper/` holds sources"},
      {"build trees, node_modules, corpora and hidden folders left out",
       {"lib/a.cpp", "build/x.cpp", "build-asan/gen/y.h", "web/node_modules/z/i.js", "fuzz/corpus/e/q.h", "fuzz/f.cpp",
        ".ci/s.sh"},
       "| `lib/`, `fuzz/` | x |\n",
       nullptr},
      {"a folder of no sources needs no row", {"lib/a.cpp", "art/logo.png"}, "| `lib/` | x |\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallTree tree(c.files);
    const std::string doc = "# Doc\n\n" + std::string(kSection) + "\n\n| folder | holds |\n|---|---|\n" + c.table +
                            "\n## Next\n\n| `elsewhere/` | not this section's |\n";
    const auto problems = Problems(tree.root(), doc);
    if (c.problem == nullptr) {
      EXPECT_THAT(problems, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(problems, ::testing::ElementsAre(::testing::HasSubstr(c.problem)));
    }
  }
}

TEST(ArchitectureDoc, ADocWithoutTheSectionIsAProblem) {
  SmallTree tree({"lib/a.cpp"});
  EXPECT_THAT(Problems(tree.root(), "# Doc\n\n## Layers\n\n| `lib/` | x |\n"),
              ::testing::ElementsAre(::testing::HasSubstr("no table")));
}

}  // namespace
