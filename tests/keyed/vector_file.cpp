#include "vector_file.h"

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace zv::keyed::test {
namespace {

struct Json {
  enum class Kind { String, Array, Object, Other } kind = Kind::Other;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;
};

class JsonReader {
 public:
  explicit JsonReader(std::string text) : text_(std::move(text)) {}

  Json ReadDocument() {
    Json value = ReadValue(0);
    SkipSpace();
    if (at_ != text_.size()) Fail("text after the end of the document");
    return value;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("vector file, byte " + std::to_string(at_) + ": " + what);
  }
  void SkipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }
  char Next() {
    SkipSpace();
    if (at_ >= text_.size()) Fail("unexpected end");
    return text_[at_];
  }
  void Expect(char c) {
    if (Next() != c) Fail(std::string("expected '") + c + "'");
    ++at_;
  }

  Json ReadValue(int depth) {
    if (depth > 16) Fail("nested too deep");
    Json value;
    const char c = Next();
    if (c == '"') {
      value.kind = Json::Kind::String;
      value.text = ReadString();
    } else if (c == '[') {
      value.kind = Json::Kind::Array;
      ++at_;
      if (Next() == ']') { ++at_; return value; }
      for (;;) {
        value.items.push_back(ReadValue(depth + 1));
        if (Next() == ']') { ++at_; return value; }
        Expect(',');
      }
    } else if (c == '{') {
      value.kind = Json::Kind::Object;
      ++at_;
      if (Next() == '}') { ++at_; return value; }
      for (;;) {
        if (Next() != '"') Fail("expected a field name");
        std::string name = ReadString();
        Expect(':');
        value.fields[name] = ReadValue(depth + 1);
        if (Next() == '}') { ++at_; return value; }
        Expect(',');
      }
    } else {
      // Numbers, true, false, null: skipped, nothing here uses them.
      while (at_ < text_.size() && std::string(",]} \n\r\t").find(text_[at_]) == std::string::npos) ++at_;
    }
    return value;
  }

  std::string ReadString() {
    ++at_;  // the opening quote
    std::string out;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (text_[at_] == '\\') Fail("escapes are not expected in this file");
      out += text_[at_++];
    }
    if (at_ >= text_.size()) Fail("unterminated string");
    ++at_;
    return out;
  }

  std::string text_;
  std::size_t at_ = 0;
};

const Json& Field(const Json& object, const std::string& name) {
  const auto found = object.fields.find(name);
  if (object.kind != Json::Kind::Object || found == object.fields.end())
    throw std::runtime_error("vector file: no field \"" + name + "\"");
  return found->second;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Bytes Hex(const Json& value) {
  const std::string& text = value.text;
  Bytes out;
  for (std::size_t i = 0; value.kind == Json::Kind::String && i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  if (value.kind != Json::Kind::String || out.size() * 2 != text.size())
    throw std::runtime_error("vector file: not a hex string: " + text.substr(0, 40));
  return out;
}

std::vector<Bytes> HexList(const Json& object, const std::string& name) {
  std::vector<Bytes> out;
  if (object.fields.count(name) == 0) return out;
  for (const Json& item : Field(object, name).items) out.push_back(Hex(item));
  return out;
}

}  // namespace

std::vector<NoiseVector> ReadNoiseVectors(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open the Noise vectors at " + path);
  std::ostringstream text;
  text << file.rdbuf();
  const Json document = JsonReader(text.str()).ReadDocument();
  std::vector<NoiseVector> vectors;
  for (const Json& entry : Field(document, "vectors").items) {
    NoiseVector v;
    v.protocol_name = Field(entry, "protocol_name").text;
    v.init_prologue = Hex(Field(entry, "init_prologue"));
    v.resp_prologue = Hex(Field(entry, "resp_prologue"));
    v.init_psks = HexList(entry, "init_psks");
    v.resp_psks = HexList(entry, "resp_psks");
    v.init_ephemeral = Hex(Field(entry, "init_ephemeral"));
    v.resp_ephemeral = Hex(Field(entry, "resp_ephemeral"));
    v.handshake_hash = Hex(Field(entry, "handshake_hash"));
    for (const Json& message : Field(entry, "messages").items)
      v.messages.push_back({Hex(Field(message, "payload")), Hex(Field(message, "ciphertext"))});
    vectors.push_back(std::move(v));
  }
  return vectors;
}

}  // namespace zv::keyed::test
