// 6.7 ReadInfo, 6.8 The machine number, 6.9 Unknown request types.
#include "case_kit.h"

namespace zv::conform {

using proto::Bytes;
using proto::MsgType;
using proto::Reply;
using proto::Status;

// Collects the cases of 6.7 to 6.9; R-6.8-1 is only listed, with the reason it cannot run.
std::vector<Case> AddressingCases() {
  const std::string s67 = "6.7 ReadInfo", s68 = "6.8 The machine number", s69 = "6.9 Unknown request types";
  return {
      Must("R-6.7-1", s67, "ReadInfo items 01 to 05 answered 0 with a text",
           [](Context& c) {
             Link link = c.Open();
             // Items 1 to 5 each get their own request; the loop ends when item reaches 6.
             for (std::uint8_t item = 1; item <= 5; ++item) {
               ExpectStatus(c.Call(link, InfoOf(c.machine(), item)), MsgType::ReadInfo, Status::Ok,
                            "ReadInfo item " + std::to_string(item));
             }
           })
          .Needs(Exchanges({"R-3-2", "R-4.2-1"}))
          .FailsUnder("zvterminal --refuse ReadSerialNumber"),

      Hidden("R-6.8-1", Level::Must, s68, "a machine number from 1 to 4294967295",
             "the number is known only to its operator; --machine names it"),

      // The tool addresses machine 1: a terminal set to another number is
      // one the tool cannot reach, whoever set it.
      Should("R-6.8-2", s68, "machine number 1",
             [](Context& c) {
               Link link = c.Open();
               // The request addresses machine 1 itself, not c.machine(); the --machine value only
               // goes into the failure text.
               const Reply reply = c.Call(link, InfoOf(1, 1));
               if (reply.status != Status::Ok) {
                 throw Failure{"ReadInfo to machine 1 answered 0 (the tool addresses machine 1; --machine " +
                                   std::to_string(c.machine()) + " says the operator set another)",
                               Describe(reply, MsgType::ReadInfo)};
               }
             })
          .Needs(kExchanges)
          .FailsUnder("zvterminal --machine 7 (zvconform --machine 7)"),

      Must("R-6.8-3", s68, "machine 0 and its own accepted, any other answered 2",
           [](Context& c) {
             OptionGuard guard(c, kKey);
             Link link = c.Open();
             // Machine 0 and the terminal's own number must both be answered Ok.
             for (const std::uint32_t machine : {0u, c.machine()}) {
               ExpectStatus(c.Call(link, InfoOf(machine, 1)), MsgType::ReadInfo, Status::Ok,
                            "ReadInfo to machine " + std::to_string(machine));
             }
             // The second foreign number is 0xffffffff, unless that is the terminal's own number,
             // in which case it is 2. A terminal set to 0xffffffff is thus tried with
             // other_machine and 2.
             for (const std::uint32_t machine : {c.other_machine(), 0xffffffffu == c.machine() ? 2u : 0xffffffffu}) {
               const std::string to = " to machine " + std::to_string(machine);
               ExpectStatus(c.Call(link, InfoOf(machine, 1)), MsgType::ReadInfo, Status::WrongMachine, "ReadInfo" + to);
               ExpectStatus(c.Call(link, ReadOf(machine, kKey)), MsgType::ReadOption, Status::WrongMachine,
                            "ReadOption" + to);
               ExpectStatus(c.Call(link, EnableOf(machine, true)), MsgType::SetEnabled, Status::WrongMachine,
                            "SetEnabled" + to);
               // guard.Other() differs from the held value, so a write the terminal takes by
               // mistake shows up in the read-back at the end; without WIFI, "1" is written and
               // nothing is compared.
               const std::string value = guard.held() ? guard.Other() : "1";
               const Reply write = c.Call(link, WriteOf(machine, kKey, value));
               // Marked only when the write was not answered WrongMachine, that is when it may
               // have been stored, and before ExpectStatus can throw.
               if (write.status != Status::WrongMachine) guard.Changed();
               ExpectStatus(write, MsgType::WriteOption, Status::WrongMachine, "WriteOption" + to);
             }
             const Reply after = c.Call(link, ReadOf(c.machine(), kKey));
             // Compared only when WIFI was held; otherwise the read-back is sent but not checked.
             if (guard.held() && (after.status != Status::Ok || after.text != guard.value())) {
               throw Failure{"WIFI unchanged by writes to other machines, " + Printable(guard.value()),
                             Describe(after, MsgType::ReadOption)};
             }
           })
          .Needs(Exchanges({"R-5-1"}))
          .FailsUnder(Fault("ignore-machine")),

      Must("R-6.9-1", s69, "unknown types answered 5, payload ignored, link kept",
           [](Context& c) {
             Link link = c.Open();
             struct Row {
               std::uint8_t type;
               std::size_t payload;
             };
             // Each row gives a type and a payload length, from empty up to 65535 bytes of 0xa5.
             // The payload must be read and discarded without closing the link.
             for (const Row row : {Row{0x30, 0}, Row{0x00, 3}, Row{0x04, 7}, Row{0x21, 1}, Row{0x7f, 65535}}) {
               const std::uint32_t id = Id(link);
               const Received received = c.Exchange(link, RawFrame(row.type, id, Bytes(row.payload, 0xa5)));
               // The whole reply is fixed in advance: the type with 0x80 set, the request's id and
               // the two status bytes 00 05. For example, type 0x30 expects a reply of type 0xb0.
               const Bytes expected = RawFrame(static_cast<std::uint8_t>(row.type | 0x80), id, {0, 5});
               if (received.what != Got::Frame || received.raw != expected) {
                 throw Failure{"type " + Hex({row.type}) + " with " + std::to_string(row.payload) +
                                   " payload bytes answered " + Hex(expected),
                               Describe(received)};
               }
             }
             // After all five rows, the link must still serve a request.
             c.ExpectServed(link, "requests of unknown types");
           })
          .Needs(kExchanges)
          .FailsUnder(Fault("close-on-unknown-type")),
  };
}

}  // namespace zv::conform
