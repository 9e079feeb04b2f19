// The server's and the client's driver headers share one set of result
// codes: a file may include both, and every code names one outcome.
#include <gtest/gtest.h>

#include <set>

#include "smtp_outpd.h"
#include "smtp_pd.h"
#include "smtp_server.h"

namespace {

TEST(ResultCodes, BothDriversBuildTogetherAndEachCodeIsDistinct) {
  const int codes[] = {SMTP_PD_OK,       SMTP_PD_QUITNOW,  SMTP_PD_TEMPFAIL, SMTP_PD_PERMFAIL,
                       SMTP_PD_CONNLOST, SMTP_PD_PROTOCOL, SMTP_PD_BARE_LF,  SMTP_PD_MSG_REFUSED};
  EXPECT_EQ(std::set<int>(std::begin(codes), std::end(codes)).size(), std::size(codes));
  EXPECT_EQ(SMTP_PD_GONE, SMTP_PD_CONNLOST) << "a closed connection has one code on both sides";
}

}  // namespace
