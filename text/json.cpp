/*
 * Writes JSON strings that hide nothing from a reader, and reads one JSON document into a
 * JsonValue tree. Reader is a recursive descent over a string_view with one cursor, pos_: Value
 * looks at the next byte to choose an object, array, string, literal or number, and calls itself
 * one level deeper for each member or item. Any error throws JsonError at the cursor's byte, so
 * the offset points at or just past the bad text. Each value records the byte it begins at, and
 * the tree holds copies of its texts rather than views of the input.
 */
#include "json.h"

#include <cstdio>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "shown_text.h"
#include "utf.h"

namespace zv::text {
namespace {

void AppendEscaped(std::string& out, unsigned unit) {
  char escaped[16];
  // Four lowercase hex digits: a UTF-16 unit is at most 0xFFFF, so each escape is six characters.
  std::snprintf(escaped, sizeof escaped, "\\u%04x", unit);
  out += escaped;
}

// JSON escapes UTF-16 units: a surrogate pair from U+10000 on.
void AppendCodePointEscaped(std::string& out, char32_t code) {
  char16_t units[2];
  const std::size_t count = EncodeUtf16(code, units);
  for (std::size_t i = 0; i < count; ++i) AppendEscaped(out, units[i]);
}

// Deep enough for any report; shallow enough that a hostile file cannot
// exhaust the stack.
constexpr int kMaxDepth = 32;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  JsonValue Document() {
    JsonValue value = Value(0);
    Blanks();
    if (pos_ != text_.size()) Fail("text after the document");
    return value;
  }

 private:
  JsonValue Value(int depth) {
    // The top value is depth 0 and each container adds one, so a value at depth 33 is refused
    // before anything of it is read.
    if (depth > kMaxDepth) Fail("nested too deeply");
    Blanks();
    JsonValue value;
    value.at = pos_;
    const char c = Peek();
    if (c == '{') {
      value.type = JsonValue::Type::Object;
      ++pos_;
      // "{}" and "{ }" give an empty object here; after a comma a key is required, so a trailing
      // comma fails as "expected a string".
      if (Take('}')) return value;
      // A key given twice means two readers may see two documents: refused.
      std::unordered_set<std::string> seen;
      do {
        Blanks();
        const std::size_t key_at = pos_;
        std::string key = String();
        if (!seen.insert(key).second) {
          // The cursor goes back so the error's offset names the repeated key's opening quote.
          pos_ = key_at;
          Fail("the key \"" + ShownText(key) + "\" is given twice in one object");
        }
        Expect(':');
        value.keys.push_back(std::move(key));
        value.items.push_back(Value(depth + 1));
      } while (Take(','));
      Expect('}');
    } else if (c == '[') {
      value.type = JsonValue::Type::Array;
      ++pos_;
      if (Take(']')) return value;
      do value.items.push_back(Value(depth + 1));
      while (Take(','));
      Expect(']');
    } else if (c == '"') {
      value.type = JsonValue::Type::String;
      value.text = String();
    } else if (Word("null")) {
      value.type = JsonValue::Type::Null;
    } else if (Word("true")) {
      value.type = JsonValue::Type::Boolean;
      value.text = "true";
    } else if (Word("false")) {
      value.type = JsonValue::Type::Boolean;
      value.text = "false";
    } else {
      // Anything else is tried as a number, the last choice, so a stray letter or "[1,]" fails
      // there as "expected a value".
      value.type = JsonValue::Type::Number;
      value.text = Number();
    }
    return value;
  }

  std::string Number() {
    const std::size_t start = pos_;
    // The text is kept as written, not converted; "-", "1." and "1e" each fail, since a sign,
    // fraction or exponent needs digits after it.
    if (Peek() == '-') ++pos_;
    if (!Digits()) Fail("expected a value");
    if (Peek() == '.') {
      ++pos_;
      if (!Digits()) Fail("expected digits after '.'");
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!Digits()) Fail("expected an exponent");
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  bool Digits() {
    const std::size_t start = pos_;
    while (Peek() >= '0' && Peek() <= '9') ++pos_;
    return pos_ > start;
  }

  bool Word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::string String() {
    if (Peek() != '"') Fail("expected a string");
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return out;
      // The cast keeps bytes from 0x80 up, parts of UTF-8 characters, out of this test; they are
      // copied as they come.
      if (static_cast<unsigned char>(c) < 0x20) Fail("raw control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) Fail("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': AppendUtf8(Escape(), out); break;
        default: Fail("bad escape");
      }
    }
  }

  // After "\u": one code point, a surrogate pair taken together; a lone
  // surrogate becomes U+FFFD, as the SDK's conversions make it.
  char32_t Escape() {
    char16_t units[2] = {static_cast<char16_t>(Hex4()), 0};
    std::size_t used = 0;
    const bool high = units[0] >= 0xD800 && units[0] <= 0xDBFF;
    if (high && text_.substr(pos_, 2) == "\\u") {
      const std::size_t mark = pos_;
      pos_ += 2;
      units[1] = static_cast<char16_t>(Hex4());
      const char32_t code_point = DecodeUtf16At({units, 2}, used);
      if (used == 2) return code_point;
      pos_ = mark;  // the next escape is a code point of its own
      used = 0;
    }
    return DecodeUtf16At({units, 1}, used);
  }

  unsigned Hex4() {
    // Checked up front so the four reads below stay inside the text; a bad digit fails with the
    // cursor already past it.
    if (pos_ + 4 > text_.size()) Fail("short \\u escape");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        Fail("bad \\u escape");
      }
    }
    return value;
  }

  void Blanks() {
    // Only the four blanks JSON allows; a form feed between tokens makes the next token fail.
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool Take(char c) {
    Blanks();
    if (Peek() != c) return false;
    ++pos_;
    return true;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected '") + c + "'");
  }
  [[noreturn]] void Fail(const std::string& what) const {
    throw JsonError("not valid JSON at byte " + std::to_string(pos_) + ": " + what, pos_);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  for (std::size_t pos = 0; pos < utf8.size();) {
    const unsigned char byte = static_cast<unsigned char>(utf8[pos]);
    // Printable ASCII is copied, '"' and '\\' behind a backslash; any other byte starts a code
    // point decoded from here, which moves pos past all its bytes.
    if (byte >= 0x20 && byte < 0x7F) {
      if (byte == '"' || byte == '\\') out += '\\';
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t code = DecodeUtf8At(utf8, pos);
    if (IsHiddenFromView(code)) {
      AppendCodePointEscaped(out, code);
    } else if (code == kReplacementCharacter) {
      // A U+FFFD in the text and bytes that decode to it are both written as U+FFFD; any other
      // character keeps its original bytes.
      AppendUtf8(code, out);  // malformed bytes, replaced where the SDK replaces them
    } else {
      out.append(utf8.substr(start, pos - start));
    }
  }
  return out + "\"";
}

const JsonValue* JsonValue::Find(std::string_view key) const {
  if (type != Type::Object) return nullptr;
  // A linear scan returning the first match; objects from ParseJson hold each key once, so it is
  // the only one.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

JsonValue ParseJson(std::string_view text) { return Reader(text).Document(); }

const char* JsonTypeName(JsonValue::Type type) {
  switch (type) {
    case JsonValue::Type::Null: return "null";
    case JsonValue::Type::Boolean: return "true or false";
    case JsonValue::Type::Number: return "a number";
    case JsonValue::Type::String: return "a text";
    case JsonValue::Type::Array: return "a list";
    case JsonValue::Type::Object: return "an object";
  }
  // Reached only by a value outside the six enumerators, as a cast integer could give.
  return "a value";
}

}  // namespace zv::text
