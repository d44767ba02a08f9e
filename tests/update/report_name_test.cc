// The report name of a report file: its name up to the first dot.
#include <gtest/gtest.h>

#include "update/report_registration.h"

namespace aggiornamento {
namespace {

TEST(ReportName, IsTheFileNameBeforeItsFirstDot) {
  struct Case {
    const char* file;
    const char* report;
  } cases[] = {
      {"3abc.rpt", "3abc"},
      {"3abc.new.rpt", "3abc"},
      {"3.rpt", "3"},
      {"3ABC.RPT", "3ABC"},
      {"3l'anno.rpt", "3l'anno"},
      {"3città.rpt", "3città"},
      {"3 spazio .rpt", "3 spazio "},
      {"3", "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReportName(c.file), c.report) << c.file;
}

}  // namespace
}  // namespace aggiornamento
