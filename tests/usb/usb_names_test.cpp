// The libusb bus's names for a board and its id list.
#include <gtest/gtest.h>

#include "platform/libusb/usb_names.h"

namespace {

using bus::usb::IdFilter;
using bus::usb::ParseIdFilter;

// Without separators the ports 2, 13 and 21, 3 would both read 213 and two boards would share a
// name.
TEST(UsbNames, PortPathsKeepTheirSeparators) {
  const std::uint8_t a[] = {2, 13};
  const std::uint8_t b[] = {21, 3};
  EXPECT_EQ(bus::usb::PortPath(1, a, 2), "1-2.13");
  EXPECT_EQ(bus::usb::PortPath(1, b, 2), "1-21.3");
  // The length decides how many ports count: with 1, the 13 is ignored. With none, only the bus
  // number is left.
  EXPECT_EQ(bus::usb::PortPath(3, a, 1), "3-2");
  EXPECT_EQ(bus::usb::PortPath(1, nullptr, 0), "1");
}

TEST(UsbNames, InterfacePathRoundTripsIgnoringCase) {
  const std::u16string path = bus::usb::InterfacePath("1-2.3");
  EXPECT_EQ(bus::usb::PortPathOf(path), "1-2.3");
  std::u16string upper = path;
  // Lower and upper case ASCII letters lie 32 apart; digits and punctuation stay as they are.
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  EXPECT_EQ(bus::usb::PortPathOf(upper), "1-2.3");
  // A path of another form gives an empty name, and so does a valid one with a trailing character:
  // the whole text has to match.
  EXPECT_EQ(bus::usb::PortPathOf(u"\\\\?\\USB#VID_1209&PID_0001#SIM0"), "");
  EXPECT_EQ(bus::usb::PortPathOf(path + u"x"), "");
}

TEST(UsbNames, LocationTextsAreNeverEmpty) {
  // The last number is the port and what precedes it is the hub; with a single port, the bus takes
  // the hub's place.
  EXPECT_EQ(bus::usb::LocationInfo("1-2.3"), "Port 3 on hub 1-2");
  EXPECT_EQ(bus::usb::LocationInfo("1-4"), "Port 4 on bus 1");
  EXPECT_EQ(bus::usb::LocationPath("1-2.3"), "USBROOT(1)#USB(2)#USB(3)");
  EXPECT_EQ(bus::usb::LocationPath("2-10"), "USBROOT(2)#USB(10)");
}

// The word fastboot sets a flag and is not counted as an id, so FASTBOOT alone is a valid list
// with 0 ids. Short numbers such as 1209:1 pass, five digits do not, and an empty entry between
// commas rejects the entire list.
TEST(UsbIdList, Reads) {
  struct Case {
    const char* text;
    bool ok;
    std::size_t ids;
    bool fastboot;
  } cases[] = {
      {"1209:0001", true, 1, false},
      {"1209:0001, 1209:0002,1209:0003", true, 3, false},
      {"1209:1,fastboot", true, 1, true},
      {"FASTBOOT", true, 0, true},
      {"1209:0001,1209:0001", true, 1, false},  // listed twice, kept once
      {"", false, 0, false},
      {"1209", false, 0, false},
      {"1209:", false, 0, false},
      {"12345:0001", false, 0, false},
      {"1209:00g1", false, 0, false},
      {"1209:0001,,1209:0002", false, 0, false},
      {"phone", false, 0, false},
  };
  for (const Case& c : cases) {
    IdFilter f;
    std::string error;
    EXPECT_EQ(ParseIdFilter(c.text, &f, &error), c.ok) << c.text;
    // A rejected text must come with a message; the filter's contents are not checked then.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(f.ids.size(), c.ids) << c.text;
    EXPECT_EQ(f.fastboot, c.fastboot) << c.text;
  }
  IdFilter f;
  std::string error;
  ASSERT_TRUE(ParseIdFilter("1209:0001,fastboot", &f, &error));
  EXPECT_TRUE(f.Lists({0x1209, 0x0001}));
  // The vendor matches but the product does not, so both halves have to agree.
  EXPECT_FALSE(f.Lists({0x1209, 0x0002}));
  EXPECT_EQ(f.Text(), "1209:0001,fastboot");
}

}  // namespace
