// 3 Encoding.
#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Reply;
using proto::Status;

namespace {

// A link opened with client name `client`, a ReadOption of `key` and a
// WriteOption of WIFI = `value`: each answered, and the link kept.
void TextsAnswered(Context& c, const std::string& client, const std::string& key, const std::string& value,
                   const std::string& texts) {
  OptionGuard guard(c, kKey);
  Link link = c.Open(client);
  // Ok or UnknownOption are both accepted because the key may name no option; what matters is that
  // a well-formed reply of type ReadOption comes back.
  ExpectOneOf(c.Call(link, ReadOf(c.machine(), key)), MsgType::ReadOption, {Status::Ok, Status::UnknownOption},
              "ReadOption of key " + Printable(key));
  guard.Changed();
  // Refused counts as an answer here, since only the framing of the value is under test, not
  // whether the terminal takes it.
  ExpectOneOf(c.Call(link, WriteOf(c.machine(), kKey, value)), MsgType::WriteOption, {Status::Ok, Status::Refused},
              "WriteOption WIFI = " + Printable(value));
  // Runs after the odd client name, key and value, so a frame the terminal failed to parse shows
  // up here as a link no longer served; texts only describes that case in the report.
  c.ExpectServed(link, texts);
}

}  // namespace

std::vector<Case> EncodingCases() {
  const std::string s = "3 Encoding";
  return {
      // The request id is the one integer a terminal echoes as it came.
      Must("R-3-1", s, "integers big-endian: request ids echoed byte for byte",
           [](Context& c) {
             Link link = c.Open();
             // Each id has bytes that differ when reversed: 0x00000100 swapped reads 0x00010000,
             // 0x01020304 reads 0x04030201, and 0xfffffffe reads 0xfeffffff. Any byte swap
             // therefore fails the equality check.
             for (const std::uint32_t id : {0x00000100u, 0x01020304u, 0xfffffffeu}) {
               const Received received = c.Exchange(link, proto::EncodeRequest(id, InfoOf(c.machine(), 1)));
               if (received.what != Got::Frame || received.header.request_id != id) {
                 throw Failure{"request id " + Hex(U32(id)) + " echoed in the same byte order", Describe(received)};
               }
             }
           })
          .Needs({"R-4.1-3"})
          .FailsUnder(Fault("little-endian-ids")),

      // Each text framed by its count: a count off by anything fails the
      // strict decoding of the reply.
      Must("R-3-2", s, "texts as a u16 count and the bytes",
           [](Context& c) {
             Link link = c.Open();
             // All five ReadInfo items go through Call, so each reply's text counts are checked by
             // its decoding. The loop itself checks nothing further.
             for (std::uint8_t item = 1; item <= 5; ++item) c.Call(link, InfoOf(c.machine(), item));
           })
          .Needs(Exchanges({"R-4.2-1"}))
          .FailsUnder(Fault("device-text-little-endian")),

      Must("R-3-3", s, "accepts the empty text in every field",
           [](Context& c) { TextsAnswered(c, "", "", "", "texts of length 0"); })
          .Needs(kExchanges)
          .FailsUnder(Fault("empty-text-malformed")),

      Must("R-3-4", s, "texts are byte strings: no trimming, no case folding",
           [](Context& c) {
             OptionGuard guard(c, kKey);
             // This case is skipped rather than failed when the guard finds no WIFI option to
             // restore.
             if (!guard.held()) throw Skip{"the terminal holds no WIFI option"};
             Link link = c.Open();
             // The leading and trailing spaces and the mixed case are there so that any trimming
             // or case folding on store would change the text read back.
             const std::string marker = " zvconform Ab ";
             guard.Changed();
             NeedDone(c.Call(link, WriteOf(c.machine(), kKey, marker)), "a write of WIFI");
             const Reply back = c.Call(link, ReadOf(c.machine(), kKey));
             if (back.status != Status::Ok || back.text != marker) {
               throw Failure{"WIFI read back as written, " + Printable(marker), Describe(back, MsgType::ReadOption)};
             }
             // None of these keys was written, so one of them returning the marker means the
             // terminal folded case or trimmed spaces to reach WIFI. A different value or an error
             // is acceptable.
             for (const std::string key : {"wifi", "WIFI ", " WIFI", "Wifi"}) {
               const Reply other = c.Call(link, ReadOf(c.machine(), key));
               if (other.status == Status::Ok && other.text == marker) {
                 throw Failure{"key " + Printable(key) + " not taken for WIFI", Describe(other, MsgType::ReadOption)};
               }
             }
           })
          .Needs(Exchanges({"R-6.4-1"}))
          .FailsUnder(Fault("keys-fold-case")),

      Should("R-3-6", s, "sends only valid UTF-8",
             [](Context& c) {
               // A plain Connect is used, so the Hello reply's own text is checked first, then all
               // five ReadInfo items and both option keys.
               Link link = c.Connect();
               const Reply hello = c.Call(link, HelloOf(1, "zvconform"));
               if (!ValidUtf8(hello.text)) {
                 throw Failure{"the Hello reply's name in valid UTF-8", Printable(hello.text)};
               }
               for (std::uint8_t item = 1; item <= 5; ++item) {
                 const Reply reply = c.Call(link, InfoOf(c.machine(), item));
                 if (!ValidUtf8(reply.text)) {
                   throw Failure{"ReadInfo " + std::to_string(item) + " in valid UTF-8", Printable(reply.text)};
                 }
               }
               for (const char* key : {kKey, kOtherKey}) {
                 const Reply reply = c.Call(link, ReadOf(c.machine(), key));
                 if (!ValidUtf8(reply.text)) {
                   throw Failure{std::string(key) + " in valid UTF-8", Printable(reply.text)};
                 }
               }
             })
          .Needs(Exchanges({"R-3-2"}))
          .FailsUnder(Fault("invalid-utf8-name")),

      Must("R-3-7", s, "invalid UTF-8 in a text is no error of the frame",
           [](Context& c) {
             // Invalid bytes are placed in each of the three texts. A frame error or a dropped
             // link fails the case, while a refusal or unknown option still passes.
             TextsAnswered(c, "zvconform \xff\xfe", "\xc0\x80zv\xed\xa0\x80", "a\xff" "b", "texts of invalid UTF-8");
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("invalid-utf8-malformed")),

      Should("R-3-9", s, "stores invalid UTF-8 with U+FFFD",
             [](Context& c) {
               OptionGuard guard(c, kKey);
               Link link = c.Open();
               guard.Changed();
               NeedDone(c.Call(link, WriteOf(c.machine(), kKey, "a\xff" "b")), "a write of WIFI = 61 ff 62");
               const Reply back = c.Call(link, ReadOf(c.machine(), kKey));
               // The single 0xff byte must be stored as U+FFFD, encoded as ef bf bd, so the 3
               // bytes written read back as 5.
               if (back.status != Status::Ok || back.text != "a\xef\xbf\xbd" "b") {
                 throw Failure{"WIFI read back as 61 ef bf bd 62", Describe(back, MsgType::ReadOption)};
               }
             })
          .Needs(Exchanges({"R-3-7", "R-6.4-1"}))
          .FailsUnder(Fault("fffd-read-as-question-mark")),
  };
}

}  // namespace zv::conform
