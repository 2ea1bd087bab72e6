// 9 Versions and extensions, 10 Security considerations.
#include "case_kit.h"

namespace zv::conform {

using proto::Reply;

// Builds the cases of sections 9 and 10; only R-9-1 and R-9-2 are checked over the network, and
// the Hidden entries carry a reason in place of a check.
std::vector<Case> VersionCases() {
  const std::string s9 = "9 Versions and extensions", s102 = "10.2 Deploying terminals",
                    s104 = "10.4 What a terminal must assume of a client";
  return {
      Must("R-9-1", s9, "Hello replies in header version 01, whatever was asked",
           [](Context& c) {
             // Versions 1, 2 and 3, each on a bare connection of its own, so no earlier Hello
             // affects the next.
             for (const std::uint16_t version : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3}}) {
               Link link = c.Connect();
               const Received r = c.Exchange(link, proto::EncodeRequest(1, HelloOf(version, "zvconform")));
               // raw[4] is the header byte that the case title calls the version; a close or a
               // timeout instead of a frame also fails.
               if (r.what != Got::Frame || r.raw[4] != 1) {
                 throw Failure{"the reply to a Hello of version " + std::to_string(version) + " with header byte 01",
                               Describe(r)};
               }
             }
           })
          .Needs(kConnect)
          .FailsUnder(Fault("echo-hello-version")),

      // The reserved values a terminal could send are each a case of their
      // own (the header's bytes R-4.1-1, statuses R-5-2); what is left is
      // the version its Hello reply names.
      Must("R-9-2", s9, "sends no reserved value: no version 0 in a Hello reply",
           [](Context& c) {
             Link link = c.Connect();
             const Reply hello = c.Call(link, HelloOf(1, "zvconform"));
             // Only a version of 0 fails; any other version named in the Hello reply passes.
             if (hello.version == 0) {
               throw Failure{"a Hello reply naming a version other than 0", Describe(hello, proto::MsgType::Hello)};
             }
           })
          .Needs(kLink)
          .FailsUnder(Fault("hello-version-0")),

      Hidden("R-10.2-4", Level::Should, s102, "the operator chooses the addresses it serves", kInside),
      Hidden("R-10.4-1", Level::Must, s104, "bounds what one link makes it hold", kInside),
      Hidden("R-10.4-2", Level::Should, s104, "reads nothing while replies wait", kInside),
      Hidden("R-10.4-3", Level::Must, s104, "bounds its links and stored options", kInside),
      Hidden("R-10.4-4", Level::Should, s104, "closes links silent for long", kInside),
      Hidden("R-10.4-5", Level::Must, s104, "no client text with C0 or DEL in its log", kInside),
      Hidden("R-10.4-6", Level::Should, s104, "cleans a client's text before it logs it", kInside),
  };
}

}  // namespace zv::conform
