/*
 * Turns the JSON Noise vector file into a list of NoiseVector structs. The file is read under a
 * size cap and parsed whole; a JSON error's byte offset is turned into a message naming the file
 * and line. Each entry of the "vectors" array is then read field by field: required fields through
 * Field, which throws when one is absent, hex strings through Hex, and the two psk lists through
 * HexList, where a missing list is simply empty. Any bad value throws std::runtime_error, so the
 * caller gets either every vector or an exception, never a partial list.
 */
#include "vector_file.h"

#include "text/input_file.h"
#include "text/json.h"

namespace zv::keyed::test {
namespace {

// Far more than the published file's 10 kB.
constexpr std::size_t kMaxVectorFileBytes = 1024 * 1024;

// Returns a reference into object, which stays valid only as long as the parsed document does.
const text::JsonValue& Field(const text::JsonValue& object, const std::string& name) {
  const text::JsonValue* found = object.Find(name);
  if (!found) throw std::runtime_error("vector file: no field \"" + name + "\"");
  return *found;
}

const std::vector<text::JsonValue>& Items(const text::JsonValue& value, const std::string& name) {
  if (value.type != text::JsonValue::Type::Array) throw std::runtime_error("vector file: \"" + name + "\" is no array");
  return value.items;
}

// Accepts digits in either case and returns -1 for any other character.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hex string is a JSON string like any other; its digits are read here.
Bytes Hex(const text::JsonValue& value) {
  const std::string& text = value.text;
  const bool string = value.type == text::JsonValue::Type::String;
  Bytes out;
  // The loop stops at the first pair that holds a non-digit. The length check below then catches
  // odd length, bad digits and non-strings alike: "abc" gives one byte, and 2 != 3, so it throws.
  // An empty string gives no bytes and is accepted.
  for (std::size_t i = 0; string && i + 1 < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) break;
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  if (!string || out.size() * 2 != text.size())
    throw std::runtime_error("vector file: not a hex string: " + text.substr(0, 40));
  return out;
}

std::vector<Bytes> HexList(const text::JsonValue& object, const std::string& name) {
  std::vector<Bytes> out;
  // An absent list gives an empty vector, but a list that is present and not an array throws.
  if (!object.Find(name)) return out;
  for (const text::JsonValue& item : Items(Field(object, name), name)) out.push_back(Hex(item));
  return out;
}

}  // namespace

std::vector<NoiseVector> ReadNoiseVectors(const std::string& path) {
  const text::InputText file = text::ReadInputFile(text::PathFromUtf8(path), kMaxVectorFileBytes);
  text::JsonValue document;
  try {
    document = text::ParseJson(file.text());
  } catch (const text::JsonError& error) {
    // Turns the parser's byte offset into a line of the input file, so the error names where the
    // JSON went wrong.
    throw std::runtime_error(file.At(file.LineAt(error.offset), error.what()));
  }
  std::vector<NoiseVector> vectors;
  for (const text::JsonValue& entry : Items(Field(document, "vectors"), "vectors")) {
    NoiseVector v;
    v.protocol_name = Field(entry, "protocol_name").text;
    v.init_prologue = Hex(Field(entry, "init_prologue"));
    v.resp_prologue = Hex(Field(entry, "resp_prologue"));
    v.init_psks = HexList(entry, "init_psks");
    v.resp_psks = HexList(entry, "resp_psks");
    v.init_ephemeral = Hex(Field(entry, "init_ephemeral"));
    v.resp_ephemeral = Hex(Field(entry, "resp_ephemeral"));
    v.handshake_hash = Hex(Field(entry, "handshake_hash"));
    for (const text::JsonValue& message : Items(Field(entry, "messages"), "messages"))
      v.messages.push_back({Hex(Field(message, "payload")), Hex(Field(message, "ciphertext"))});
    vectors.push_back(std::move(v));
  }
  return vectors;
}

}  // namespace zv::keyed::test
