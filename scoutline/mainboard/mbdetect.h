// The mainboard steps of the detection pipeline (the board's LED controller,
// the extension card, the RGB headers and the addressable (ARGB) headers) and
// what they are built from: the board's SMBus LED controllers (reached through
// the super I/O SMBus on Intel boards, the chipset SMBus on AMD boards), the
// maker's USB LED controllers, and the headers they carry.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "scoutline/devicerecord.h"
#include "scoutline/mainboard/ledcontroller.h"
#include "scoutline/usb/st9615.h"

// The steps. Cached once per loaded library:
bool MbHalDetect();
bool ExtCard2HalDetect();
bool RgbHeaderDetect();
// Not cached: the pipeline keeps its own flag. headerCount may be null.
bool checkARGBHeaderFromUsbSolution(int32_t* headerCount, ArgbHeaderList* headers);

// 8-bit SMBus addresses of the controllers.
constexpr uint8_t kPrimaryControllerAddress = 0x80;
constexpr uint8_t kSecondControllerAddress = 0x9C;
constexpr uint8_t kExtCard2Address = 0xCE;
constexpr uint16_t kAmdSmbusBase = 0x0B20;

using UsbIdList = std::vector<gs::HidId>;
extern const UsbIdList RgbUsbIds;
extern const UsbIdList ArgbUsbIds;

// 6 "RGB strip-1", 7 "RGB strip-2", 17 "RGB HEADER", 19 "RGB_HEADER_1_2",
// 20 "RGB_HEADER_3_4"; any other code the empty text.
const char* headerKindName(int kind);

// A controller at `address` on a new host of this board's kind.
std::unique_ptr<Ec3572> createEc3572(uint8_t address);
// The primary controller (0x80, else 0x9C) and the controllers chained to it.
std::vector<uint8_t> findLedControllers();
bool collectLedControllers(std::vector<uint8_t>* out);
// The USB LED controllers; with `out` they belong to the caller.
bool collectUsbLedControllers(std::vector<std::unique_ptr<gs::ST9615>>* out);
// 0xCE when the extension card's controller answers (Intel boards only), else 0.
uint8_t findExtCard2Address();
bool checkRgbHeaderFromSmbus();
bool checkRGBHeaderFromUsbSolution();
