// The README and the documents of docs/ against the tree: every relative link leads to a file
// (and to a heading of it, where it names one), and only to the documents the package installs
// beside them, so that the installed copies have no dead links either. The README stays a
// front door: short, with the two commands at its top.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cp437.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSourceDir = SOURCE_DIR;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::size_t Indent(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

bool Blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool IsFence(std::string_view line) {
  const std::size_t at = Indent(line);
  return at <= 3 && (line.substr(at).starts_with("```") || line.substr(at).starts_with("~~~"));
}

// The text of a Markdown file with its code blocks (fenced, and indented by four spaces after
// a blank line) and its code spans blanked out, line ends kept, so that what is left holds the
// links and headings at their own line numbers. A code span may run over a line end.
std::string ProseOnly(std::string_view text) {
  std::vector<std::string> lines = SplitLines(text);
  bool fenced = false;
  bool after_blank = true;
  bool indented_code = false;
  for (std::string& line : lines) {
    if (IsFence(line)) {
      fenced = !fenced;
      line.clear();
      continue;
    }
    if (fenced) {
      line.clear();
      continue;
    }
    if (Blank(line)) {
      after_blank = true;
      continue;  // an indented code block goes on over blank lines
    }
    indented_code = Indent(line) >= 4 && (after_blank || indented_code);
    after_blank = false;
    if (indented_code) line.clear();
  }
  std::string prose;
  for (const std::string& line : lines) prose += line + "\n";

  // Code spans: a run of backticks up to the next run of the same length.
  std::size_t at = 0;
  while ((at = prose.find('`', at)) != std::string::npos) {
    std::size_t run = prose.find_first_not_of('`', at);
    if (run == std::string::npos) break;
    const std::string ticks(run - at, '`');
    std::size_t close = prose.find(ticks, run);
    while (close != std::string::npos && close + ticks.size() < prose.size() &&
           prose[close + ticks.size()] == '`') {
      close = prose.find(ticks, prose.find_first_not_of('`', close));
    }
    if (close == std::string::npos) {
      at = run;  // no closing run: the backticks are text
      continue;
    }
    for (std::size_t i = at; i < close + ticks.size(); ++i) {
      if (prose[i] != '\n') prose[i] = ' ';
    }
    at = close + ticks.size();
  }
  return prose;
}

struct Link {
  int line = 0;
  std::string target;
  bool operator==(const Link&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Link& link) {
  return out << "line " << link.line << ": " << link.target;
}

// The link targets of a Markdown text: inline links and images "[text](target "title")" and
// reference definitions "[name]: target", each with its line.
std::vector<Link> LinksIn(std::string_view text) {
  const std::string prose = ProseOnly(text);
  std::vector<Link> links;
  auto line_at = [&](std::size_t pos) {
    return 1 + static_cast<int>(std::count(prose.begin(), prose.begin() + pos, '\n'));
  };
  auto target_from = [](std::string_view rest) {
    if (rest.starts_with('<')) return std::string(rest.substr(1, rest.find('>') - 1));
    return std::string(rest.substr(0, rest.find_first_of(" \t)")));
  };
  for (std::size_t at = prose.find("]("); at != std::string::npos; at = prose.find("](", at)) {
    at += 2;
    const std::size_t end = prose.find_first_of(")\n", at);
    links.push_back({line_at(at), target_from(std::string_view(prose).substr(at, end - at))});
  }
  const std::vector<std::string> lines = SplitLines(prose);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t open = Indent(line);
    const std::size_t close = line.find("]:");
    if (open > 3 || open >= line.size() || line[open] != '[' || close == std::string_view::npos) {
      continue;
    }
    std::string_view rest = line.substr(close + 2);
    rest.remove_prefix(std::min(rest.size(), Indent(rest)));
    if (!rest.empty()) links.push_back({static_cast<int>(i) + 1, target_from(rest)});
  }
  std::sort(links.begin(), links.end(),
            [](const Link& a, const Link& b) { return a.line < b.line; });
  return links;
}

// One character of a heading as its anchor has it: a letter or digit in lower case (any
// script's, as the C.UTF-8 locale classes them), "-" for a blank, "-" and "_" as they are,
// nothing for anything else (punctuation, symbols such as "½").
std::string AnchorCharacter(char32_t c) {
  static const std::locale utf8("C.UTF-8");
  const auto wide = static_cast<wchar_t>(c);
  if (c == ' ' || c == '\t') return "-";
  if (c != '-' && c != '_' && !std::isalnum(wide, utf8)) return "";
  return screentest::Utf8(static_cast<char32_t>(std::tolower(wide, utf8)));
}

// The characters of UTF-8 text (a broken sequence gives U+FFFD).
std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

// The anchors of a Markdown text's headings ("# ..." to "###### ..."), made as GitHub makes
// them: the heading's text without its code marks and emphasis, each character as
// AnchorCharacter has it; a repeated anchor gets "-1", "-2", ... after it.
std::set<std::string> AnchorsOf(std::string_view text) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  bool fenced = false;
  for (const std::string& line : SplitLines(text)) {
    if (IsFence(line)) fenced = !fenced;
    if (fenced || Indent(line) > 3) continue;
    std::string_view heading = std::string_view(line).substr(Indent(line));
    const std::size_t level = heading.find_first_not_of('#');
    if (level == 0 || level > 6 || level == std::string_view::npos ||
        (heading[level] != ' ' && heading[level] != '\t')) {
      continue;
    }
    heading.remove_prefix(level);
    const std::size_t last = heading.find_last_not_of(" \t\r#");
    heading = heading.substr(0, last == std::string_view::npos ? 0 : last + 1);
    heading.remove_prefix(std::min(heading.size(), heading.find_first_not_of(" \t")));
    std::string anchor;
    for (const char32_t c : CodePoints(heading)) anchor += AnchorCharacter(c);
    const int repeats = seen[anchor]++;
    anchors.insert(repeats == 0 ? anchor : anchor + "-" + std::to_string(repeats));
  }
  return anchors;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool HasScheme(std::string_view target) {
  const std::size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (const char c : target.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') {
      return false;
    }
  }
  return std::isalpha(static_cast<unsigned char>(target[0]));
}

// The documents the package installs side by side: the README and docs/*.md.
std::vector<fs::path> Documents(const fs::path& root) {
  std::vector<fs::path> documents = {root / "README.md"};
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "docs")) {
    if (entry.path().extension() == ".md") documents.push_back(entry.path());
  }
  std::sort(documents.begin(), documents.end());
  return documents;
}

// What is wrong with each relative link of the documents under `root`, one line each.
std::vector<std::string> BrokenLinks(const fs::path& root) {
  const std::vector<fs::path> documents = Documents(root);
  std::set<fs::path> installed;
  for (const fs::path& document : documents) installed.insert(fs::weakly_canonical(document));
  std::vector<std::string> broken;
  for (const fs::path& document : documents) {
    const std::string name = fs::relative(document, root).string();
    for (const Link& link : LinksIn(ReadFile(document))) {
      if (HasScheme(link.target)) continue;  // http:, https:, mailto:
      const std::string where = name + " line " + std::to_string(link.line) + ": " + link.target;
      const std::size_t hash = link.target.find('#');
      const std::string path = PercentDecoded(link.target.substr(0, hash));
      const fs::path file =
          fs::weakly_canonical(path.empty() ? document : document.parent_path() / path);
      if (!fs::is_regular_file(file)) {
        broken.push_back(where + " (no such file)");
        continue;
      }
      if (!installed.contains(file)) {
        broken.push_back(
            where + " (not README.md or docs/*.md: dead where the package installs the documents)");
        continue;
      }
      if (hash == std::string::npos) continue;
      const std::string anchor = PercentDecoded(std::string_view(link.target).substr(hash + 1));
      if (!AnchorsOf(ReadFile(file)).contains(anchor)) {
        broken.push_back(where + " (no heading makes #" + anchor + ")");
      }
    }
  }
  return broken;
}

TEST(DocsLinks, FoundInProseNeverInCode) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<Link> links;
  };
  const Case cases[] = {
      {"inline links, a title, an image, angle brackets",
       "See [the guide](docs/guide.md) and [its part](docs/guide.md#part \"Part\").\n"
       "![art](art.png) [spaced](<a b.md>)\n",
       {{1, "docs/guide.md"}, {1, "docs/guide.md#part"}, {2, "art.png"}, {2, "a b.md"}}},
      {"link text over a line end, the link's own line counted",
       "Read the [sysop's\nguide](docs/sysop-guide.md) first.\n",
       {{2, "docs/sysop-guide.md"}}},
      {"reference definitions",
       "[guide]: docs/guide.md\n   [web]: https://example.org \"x\"\n    [code]: not.md\n",
       {{1, "docs/guide.md"}, {2, "https://example.org"}}},
      {"code spans, also over a line end and with longer runs of backticks",
       "`[a](x.md)` and ``[b](`y.md`)`` and `[c\n](z.md)` but [d](w.md)\n",
       {{2, "w.md"}}},
      {"fenced and indented code blocks",
       "text\n\n    [a](x.md)\n\n    [b](y.md)\n```\n[c](z.md)\n```\n  [d](w.md)\n",
       {{9, "w.md"}}},
      {"an indented line that goes on a paragraph is prose",
       "- item\n    [a](x.md)\n",
       {{2, "x.md"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinksIn(c.text), c.links);
  }
}

TEST(DocsLinks, AnchorsAsGitHubMakesThem) {
  const std::set<std::string> anchors = AnchorsOf(
      "# Tavrin doors\n"
      "## The sysop's console\n"
      "### `tavrin run` and `tavrin watch`\n"
      "## ENiGMA\xC2\xBD\n"
      "## \xC3\x89tude \xE2\x80\x94 2\n"
      "## inetd and systemd socket activation ##\n"
      "## Notes\n"
      "## Notes\n"
      "    ## indented code\n"
      "```\n## fenced\n```\n"
      "#not a heading\n");
  EXPECT_EQ(anchors,
            (std::set<std::string>{"tavrin-doors", "the-sysops-console",
                                   "tavrin-run-and-tavrin-watch", "enigma", "\xC3\xA9tude--2",
                                   "inetd-and-systemd-socket-activation", "notes", "notes-1"}));
}

// A small tree with a link of each kind that breaks, beside ones that hold.
TEST(DocsLinks, EachBrokenLinkIsNamed) {
  const fs::path root = fs::temp_directory_path() / ("docs-links-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "docs");
  fs::create_directories(root / "src");
  std::ofstream(root / "src" / "code.cpp") << "";
  std::ofstream(root / "README.md")
      << "# Front\n[guide](docs/guide.md#the-part) [web](https://x.org)\n"
         "[gone](docs/gone.md) [source](src/code.cpp)\n";
  std::ofstream(root / "docs" / "guide.md")
      << "# Guide\n## The part\n[back](../README.md#front) [here](#nowhere) [self](#guide)\n";
  const std::vector<std::string> broken = BrokenLinks(root);
  fs::remove_all(root);
  ASSERT_EQ(broken.size(), 3u) << ::testing::PrintToString(broken);
  EXPECT_EQ(broken[0], "README.md line 3: docs/gone.md (no such file)");
  EXPECT_TRUE(broken[1].starts_with("README.md line 3: src/code.cpp (not README.md or docs/*.md"))
      << broken[1];
  EXPECT_EQ(broken[2], "docs/guide.md line 3: #nowhere (no heading makes #nowhere)");
}

TEST(DocsLinks, EveryRelativeLinkOfTheDocumentsResolves) {
  const std::vector<std::string> broken = BrokenLinks(kSourceDir);
  for (const std::string& line : broken) ADD_FAILURE() << line;
  // The parser found the README's links at all.
  EXPECT_FALSE(LinksIn(ReadFile(kSourceDir / "README.md")).empty());
}

TEST(DocsLinks, ReadmeIsAFrontDoorWithBothCommandsOnTop) {
  const std::string readme = ReadFile(kSourceDir / "README.md");
  const std::vector<std::string> lines = SplitLines(readme);
  EXPECT_LT(lines.size(), 200u);
  // Both commands before the first section, and both there to run.
  const std::string top = readme.substr(0, readme.find("\n## "));
  for (const char* command : {"scripts/run-example", "scripts/test"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(top.find(command), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((kSourceDir / command).c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
  }
}

}  // namespace
