// scoutline_mb_probe: runs the mainboard steps the way the detection pipeline does
// (MbHalDetect; then, when it is true, ExtCard2HalDetect, RgbHeaderDetect and
// the ARGB step) on the machine of VYX_ROOT, writing the detection log to the
// file named by the first argument, and prints what they answered:
//   mb: <0|1>   ext: <0|1>   rgb: <0|1>   argb: <0|1> <count>
//   header: <source> <type> <ledCount>     (one line per ARGB header)
#include <cstdio>

#include "scoutline/access/kvio.h"
#include "scoutline/hallog.h"
#include "scoutline/mainboard/mbdetect.h"

int main(int argc, char** argv) {
  if (argc > 1) HalLog::instance().open(argv[1]);
  kvio::Initialize();
  const bool mb = MbHalDetect();
  bool ext = false, rgb = false, argb = false;
  int32_t count = 0;
  ArgbHeaderList headers;
  if (mb) {
    ext = ExtCard2HalDetect();
    rgb = RgbHeaderDetect();
    argb = checkARGBHeaderFromUsbSolution(&count, &headers);
  }
  kvio::Uninitialize();
  HalLog::instance().close();
  std::printf("mb: %d\next: %d\nrgb: %d\nargb: %d %d\n", mb, ext, rgb, argb, count);
  for (const auto& h : headers) std::printf("header: %d %d %d\n", h->source, h->type, h->ledCount);
  return 0;
}
