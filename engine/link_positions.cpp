/*
 * Picks out, among the occurrences of a string in a page, those that begin a link. LinkOccurrences
 * finds every non-overlapping match first. For an HTML page it reads the page once with ReadHtml
 * into the sorted first bytes of URL values and the byte ranges of script and style. A match then
 * counts if it sits at such a first byte, begins a string literal inside script, or follows url(
 * or @import inside style. Style sheets use only the CSS test, and every other page uses the
 * string-literal test or the CSS test. All name and keyword matching ignores ASCII case only.
 */
#include "engine/link_positions.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace tovr {
namespace {

// Only ASCII letters change; other bytes, UTF-8 included, compare as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         EqualsIgnoringCase(text.substr(text.size() - end.size()), end);
}

// The first `what` at or after `from`, ignoring case; npos when there is none.
std::size_t FindIgnoringCase(std::string_view text, std::string_view what, std::size_t from) {
  // The bound keeps every substr whole, and the cheap first-byte test comes before the full
  // compare. `what` must not be empty.
  for (std::size_t at = from; at + what.size() <= text.size(); ++at) {
    if (Lower(text[at]) == Lower(what[0]) && EqualsIgnoringCase(text.substr(at, what.size()), what))
      return at;
  }
  return std::string_view::npos;
}

// Whether the text before `at` ends a CSS url( or @import, with the spaces and the quote a value
// may begin with.
bool BeginsCssLink(std::string_view bytes, std::size_t at) {
  // Trace of `url( "../a")` with `at` on the first dot: the quote is dropped, then the space,
  // leaving "url(", which matches. With `@import '../b.css'`, the text left is "@import". Only one
  // quote is dropped, and only when it is the last byte.
  std::string_view before = bytes.substr(0, at);
  if (!before.empty() && (before.back() == '"' || before.back() == '\'')) before.remove_suffix(1);
  while (!before.empty() && IsSpace(before.back())) before.remove_suffix(1);
  return EndsWithIgnoringCase(before, "url(") || EndsWithIgnoringCase(before, "@import");
}

bool BeginsStringLiteral(std::string_view bytes, std::size_t at) {
  // Only the byte just before counts. In '../x' a match of "../" at the first dot counts, but in
  // './../x' a match after the "./" does not.
  return at > 0 && IsQuote(bytes[at - 1]);
}

// The parts of an HTML page where links begin, as the tags' values say.
struct HtmlLinks {
  std::vector<std::size_t> starts;                           // a URL value's first byte
  // Each pair is a half-open range [first, second) of bytes.
  std::vector<std::pair<std::size_t, std::size_t>> scripts;  // script, by string literals
  std::vector<std::pair<std::size_t, std::size_t>> styles;   // style, by url( ) and @import
};

constexpr std::array<std::string_view, 13> kUrlAttributes = {
    "href",       "src",      "action",   "poster", "data",   "cite",      "background",
    "formaction", "longdesc", "manifest", "icon",   "usemap", "xlink:href"};

bool IsUrlAttribute(std::string_view name) {
  return std::any_of(kUrlAttributes.begin(), kUrlAttributes.end(),
                     [&](std::string_view url) { return EqualsIgnoringCase(name, url); });
}

struct Attribute {
  std::string_view name;
  // With no "=", begin and end are both the name's end: an empty value.
  std::size_t begin = 0;  // the value, without its quotes
  std::size_t end = 0;
};

// The value's first byte past the spaces a URL value may begin with.
std::size_t PastSpaces(std::string_view bytes, std::size_t at, std::size_t end) {
  while (at < end && IsSpace(bytes[at])) ++at;
  return at;
}

// Reads the tag whose name begins at `at` up to its ">": its name and attributes. Returns where
// the tag ends.
std::size_t ReadTag(std::string_view bytes, std::size_t at, std::string_view& name,
                    std::vector<Attribute>& attributes) {
  const std::size_t n = bytes.size();
  const std::size_t name_begin = at;
  while (at < n && !IsSpace(bytes[at]) && bytes[at] != '>' && bytes[at] != '/') ++at;
  name = bytes.substr(name_begin, at - name_begin);
  attributes.clear();
  while (at < n) {
    while (at < n && (IsSpace(bytes[at]) || bytes[at] == '/')) ++at;
    if (at >= n || bytes[at] == '>') break;
    const std::size_t attribute_begin = at;
    while (at < n && !IsSpace(bytes[at]) && bytes[at] != '>' && bytes[at] != '=' &&
           (bytes[at] != '/' || at == attribute_begin))
      ++at;
    Attribute attribute{bytes.substr(attribute_begin, at - attribute_begin), at, at};
    const std::size_t after_name = PastSpaces(bytes, at, n);
    if (after_name < n && bytes[after_name] == '=') {
      at = PastSpaces(bytes, after_name + 1, n);
      if (at < n && (bytes[at] == '"' || bytes[at] == '\'')) {
        // An unclosed quote runs the value to the end of the page.
        const std::size_t close = bytes.find(bytes[at], at + 1);
        attribute.begin = at + 1;
        attribute.end = close == std::string_view::npos ? n : close;
        at = close == std::string_view::npos ? n : close + 1;
      } else {
        attribute.begin = at;
        while (at < n && !IsSpace(bytes[at]) && bytes[at] != '>') ++at;
        attribute.end = at;
      }
    }
    attributes.push_back(attribute);
  }
  // This is the byte after ">", capped at the page's size.
  return std::min(at + 1, n);
}

void NoteAttributes(std::string_view bytes, std::string_view tag,
                    const std::vector<Attribute>& attributes, HtmlLinks& links) {
  // This is a first pass, so the attributes' order does not matter: in <meta content="0;
  // url=a.html" http-equiv="refresh">, the content is still read as a refresh.
  bool refresh = false;
  for (const Attribute& attribute : attributes) {
    if (EqualsIgnoringCase(attribute.name, "http-equiv") &&
        EqualsIgnoringCase(bytes.substr(attribute.begin, attribute.end - attribute.begin),
                           "refresh"))
      refresh = EqualsIgnoringCase(tag, "meta");
  }
  for (const Attribute& attribute : attributes) {
    const std::string_view name = attribute.name;
    if (IsUrlAttribute(name)) {
      // Leading spaces are skipped, so href=" ../a" begins its link at the dot.
      links.starts.push_back(PastSpaces(bytes, attribute.begin, attribute.end));
    } else if (EqualsIgnoringCase(name, "srcset")) {
      // Entries are "URL [descriptor]", a comma between.
      for (std::size_t at = attribute.begin; at < attribute.end;) {
        at = PastSpaces(bytes, at, attribute.end);
        links.starts.push_back(at);
        // The search is cut at the value's end, so a comma past it is never taken. For example,
        // srcset="a.png 1x, b.png 2x" gives starts at "a" and "b".
        const std::size_t comma = bytes.substr(0, attribute.end).find(',', at);
        at = comma == std::string_view::npos ? attribute.end : comma + 1;
      }
    } else if (EqualsIgnoringCase(name, "style")) {
      links.styles.emplace_back(attribute.begin, attribute.end);
    } else if (name.size() > 2 && EqualsIgnoringCase(name.substr(0, 2), "on")) {
      links.scripts.emplace_back(attribute.begin, attribute.end);
    } else if (refresh && EqualsIgnoringCase(name, "content")) {
      // "5; url=page.html", the url= in any case, its value perhaps quoted.
      const std::string_view value = bytes.substr(0, attribute.end);
      const std::size_t url = FindIgnoringCase(value, "url=", attribute.begin);
      if (url == std::string_view::npos) continue;
      std::size_t at = PastSpaces(bytes, url + 4, attribute.end);
      // One opening quote is skipped: with content="0; url='x.html'" the link begins at "x".
      if (at < attribute.end && (bytes[at] == '"' || bytes[at] == '\'')) ++at;
      links.starts.push_back(at);
    }
  }
}

HtmlLinks ReadHtml(std::string_view bytes) {
  HtmlLinks links;
  std::vector<Attribute> attributes;
  const std::size_t n = bytes.size();
  // Each branch below moves `at` forward, so the scan ends.
  for (std::size_t at = bytes.find('<'); at != std::string_view::npos && at < n;
       at = bytes.find('<', at)) {
    // A comment is skipped whole, and an unclosed one ends the scan.
    if (bytes.substr(at, 4) == "<!--") {
      const std::size_t end = bytes.find("-->", at + 4);
      at = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    const char next = at + 1 < n ? bytes[at + 1] : '\0';
    // Only a letter after "<" opens a tag, so "</a>", "<!DOCTYPE" and "a < b" move on by one byte.
    if (!((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'))) {
      ++at;
      continue;
    }
    std::string_view tag;
    at = ReadTag(bytes, at + 1, tag, attributes);
    NoteAttributes(bytes, tag, attributes, links);
    // Their content is no markup up to their end tag.
    for (const std::string_view raw : {std::string_view("script"), std::string_view("style")}) {
      if (!EqualsIgnoringCase(tag, raw)) continue;
      const std::size_t end = FindIgnoringCase(bytes, raw == "script" ? "</script" : "</style", at);
      const std::size_t content_end = end == std::string_view::npos ? n : end;
      (raw == "script" ? links.scripts : links.styles).emplace_back(at, content_end);
      at = content_end;
    }
  }
  // Starts are sorted for binary_search below.
  std::sort(links.starts.begin(), links.starts.end());
  return links;
}

bool Within(const std::vector<std::pair<std::size_t, std::size_t>>& ranges, std::size_t at) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [at](const auto& range) { return at >= range.first && at < range.second; });
}

}  // namespace

PageKind PageKindOf(std::string_view name) {
  // The last dot decides, so "a.min.css" is Css. A name with no dot has an empty ending and is
  // Script.
  const std::size_t dot = name.rfind('.');
  const std::string_view ending = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  for (const std::string_view html :
       {"html", "htm", "xhtml", "shtml", "hta", "asp", "aspx", "php", "jsp", "xht"}) {
    if (EqualsIgnoringCase(ending, html)) return PageKind::Html;
  }
  // Any ending not listed, ".txt" or ".md" too, is read by the string-literal test.
  return EqualsIgnoringCase(ending, "css") ? PageKind::Css : PageKind::Script;
}

std::vector<std::size_t> LinkOccurrences(std::string_view bytes, std::string_view find,
                                         PageKind kind, std::size_t& others) {
  others = 0;
  std::vector<std::size_t> found;
  // Searching on from the match's end keeps matches apart. For example, "../../" in "../../../" is
  // found once, at 0.
  for (std::size_t at = bytes.find(find); at != std::string_view::npos;
       at = bytes.find(find, at + find.size()))
    found.push_back(at);
  // No match means no parse.
  if (found.empty()) return found;
  HtmlLinks html;
  // The HTML is read once for all matches, and only for an HTML page.
  if (kind == PageKind::Html) html = ReadHtml(bytes);
  std::vector<std::size_t> links;
  for (const std::size_t at : found) {
    bool link = false;
    switch (kind) {
      case PageKind::Html:
        link = std::binary_search(html.starts.begin(), html.starts.end(), at) ||
               (Within(html.scripts, at) && BeginsStringLiteral(bytes, at)) ||
               (Within(html.styles, at) && BeginsCssLink(bytes, at));
        break;
      case PageKind::Css:
        link = BeginsCssLink(bytes, at);
        break;
      case PageKind::Script:
        link = BeginsStringLiteral(bytes, at) || BeginsCssLink(bytes, at);
        break;
    }
    if (link) {
      links.push_back(at);
    } else {
      // Every match is counted once, so found.size() equals links.size() plus others.
      ++others;
    }
  }
  return links;
}

}  // namespace tovr
