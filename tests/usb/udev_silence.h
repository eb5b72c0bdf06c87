// A host where udev does not run, inside one process: libusb's udev monitor
// gets no event, so libusb's list of devices stays as its first scan found it
// (containers and minimal hosts run no udevd).
#pragma once

namespace usbbench {

void SilenceUdev(bool on);

}  // namespace usbbench
