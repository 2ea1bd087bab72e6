// The keyed link's frames that docs/protocol.md prints (14.11), each made
// again here by the code both ends use, with the document's fixed key and
// ephemeral keys: a known-answer test of the handshake, the seal and the
// version 2 Hello, and a check that the document shows real frames.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "keyed/link.h"
#include "keylink/keyed_frames.h"
#include "protocol/wire.h"

namespace zv::keylink {
namespace {

using proto::Bytes;

template <std::size_t N>
keyed::Secret<N> Counting(std::uint8_t first) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return keyed::Secret<N>(bytes);
}

// The document's fixed values: the key 00 01 .. 1f; the client's ephemeral
// private key 40 41 .. 5f, the terminal's 60 61 .. 7f.
keyed::Key DocumentKey() { return *keyed::Key::FromBytes(Counting<32>(0x00).view()); }

proto::Request Hello(std::uint16_t version) {
  proto::Request hello;
  hello.type = proto::MsgType::Hello;
  hello.version = version;
  hello.client = "zvterm_sdk 1.0.0";
  return hello;
}

// The keyed link of 14.11, frame by frame: the Hello and its reply, the
// handshake, a sealed WriteOption and its reply, the sealed Goodbye; then
// the two refusals: a wrong key, and a version 1 Hello to a keyed terminal.
std::vector<Bytes> DocumentFrames() {
  std::vector<Bytes> frames;
  const Bytes hello = proto::EncodeRequest(1, Hello(kKeyedVersion));
  proto::Reply welcome;
  welcome.version = kKeyedVersion;
  welcome.text = "zvterminal";
  const Bytes reply = proto::EncodeFrame(0x81, 1, EncodeHelloReplyV2(welcome, {"ZV0000000001", Keying::KeyedOnly}));
  const Bytes prologue = Prologue(hello, reply);
  keyed::LinkInitiator client(DocumentKey(), prologue, Counting<32>(0x40));
  keyed::LinkResponder terminal({DocumentKey()}, prologue, Counting<32>(0x60));
  Bytes first, second, ignored;
  EXPECT_EQ(client.WriteFirst({}, first), keyed::LinkError::None);
  EXPECT_EQ(terminal.ReadFirst(first, ignored), keyed::LinkError::None);
  EXPECT_EQ(terminal.WriteSecond({}, second), keyed::LinkError::None);
  EXPECT_EQ(client.ReadSecond(second, ignored), keyed::LinkError::None);
  Bytes answer = EncodeStatus(0);
  answer.insert(answer.end(), second.begin(), second.end());
  FrameSeal client_seal(*client.TakeChannel());
  FrameSeal terminal_seal(*terminal.TakeChannel());
  proto::Request write;
  write.type = proto::MsgType::WriteOption;
  write.machine = 1;
  write.key = "WIFI";
  write.value = "1";
  frames = {hello,
            reply,
            EncodeKeyedFrame(kHandshake, 2, first),
            EncodeKeyedFrame(0x80 | kHandshake, 2, answer),
            client_seal.Seal(0x11, 3, proto::EncodeRequestPayload(write)),
            terminal_seal.Seal(0x91, 3, EncodeStatus(0)),
            client_seal.Seal(0x02, 4, {}),
            EncodeKeyedFrame(0x80 | kHandshake, 2, EncodeStatus(kWrongKey))};
  proto::Reply needs_key;
  needs_key.status = proto::Status::Unsupported;
  needs_key.version = kKeyedVersion;
  needs_key.text = "zvterminal";
  frames.push_back(proto::EncodeRequest(1, Hello(1)));
  frames.push_back(proto::EncodeReply(proto::MsgType::Hello, 1, needs_key));
  return frames;
}

// As the document prints a frame: offset, 16 bytes in two groups, ASCII.
std::string HexDump(const Bytes& frame) {
  std::string out;
  for (std::size_t at = 0; at < frame.size(); at += 16) {
    char line[100];
    std::snprintf(line, sizeof line, "%04zx  ", at);
    std::string hex = line, ascii;
    for (std::size_t i = at; i < at + 16; ++i) {
      if (i == at + 8) hex += " ";
      if (i < frame.size()) {
        std::snprintf(line, sizeof line, "%02x ", frame[i]);
        hex += line;
        ascii += frame[i] >= 0x20 && frame[i] < 0x7f ? static_cast<char>(frame[i]) : '.';
      } else {
        hex += "   ";
      }
    }
    out += hex + " |" + ascii + "|\n";
  }
  return out;
}

std::string Section14() {
  const auto path =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "docs" / "protocol.md";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string document = text.str();
  const std::size_t start = document.find("\n### 14.11 ");
  return start == std::string::npos ? std::string() : document.substr(start);
}

// The dump lines of the section, frame by frame, as the document has them.
std::vector<std::string> DocumentDumps(const std::string& section) {
  std::vector<std::string> dumps;
  std::istringstream lines(section);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("### ", 0) == 0 && line.rfind("### 14.11", 0) != 0) break;
    const bool dump = line.size() > 6 && line.compare(4, 2, "  ") == 0 &&
                      line.find_first_not_of("0123456789abcdef") == 4;
    if (!dump) continue;
    if (line.rfind("0000", 0) == 0) dumps.emplace_back();
    if (!dumps.empty()) dumps.back() += line + "\n";
  }
  return dumps;
}

TEST(KeyedDocument, EveryFrameOf14_11IsOneTheCodeMakes) {
  const std::vector<std::string> documented = DocumentDumps(Section14());
  const std::vector<Bytes> made = DocumentFrames();
  std::string expected;
  for (const Bytes& frame : made) expected += HexDump(frame) + "\n";
  EXPECT_NE(Section14().find(keyed::KeyText(DocumentKey())), std::string::npos) << "the key's text form";
  ASSERT_EQ(documented.size(), made.size()) << "docs/protocol.md 14.11 should print these frames:\n" << expected;
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(documented[i], HexDump(made[i])) << "frame " << i + 1;
}

}  // namespace
}  // namespace zv::keylink
