// The family check of the machine's own HAL without a series name: nothing is
// asked of the content service and the record stays as it was.
#include <gtest/gtest.h>

#include "records_fixture.h"
#include "service/devices/family/nbdt_hal.h"

namespace {

class NBDTHalCheck : public RecordsTest {};

TEST_F(NBDTHalCheck, NoSeriesNameDoesNothing) {
  const char* record = "[NBDTHAL]\r\nSeriesName=0\r\nHALCount=1\r\nLocalVersion=1.0.0.7\r\n";
  VersionInfo(record);
  const size_t mark = LogMark();
  NBDTHalCheckVerion();
  EXPECT_EQ(ReadFile(Local(VersionInfoIniPath)), record);
  EXPECT_EQ(LogSince(mark), "");
}

}  // namespace
