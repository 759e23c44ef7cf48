// The RV20T's instant macro.
#include "brevlin/macros/instant_macro.h"

#include "tests/brevlin/language/language_harness.h"

namespace brevlin::testing {
namespace {

TEST(BrevlinInstantMacroTest, InstantMacro) {
  const Bytes zeros = [] {
    Bytes b(kInstantMacroSize, 0);
    b[0] = 0xFB;
    return b;
  }();
  {
    Harness h;  // another model: zeros kept, 0
    EXPECT_EQ(h.language.Instant().LoadInstantMacro(), 0);
    EXPECT_EQ(Bytes(h.language.Instant().InstantMacro().begin(), h.language.Instant().InstantMacro().end()), zeros);
    h.language.Instant().DownloadNewMacroSet();  // nothing for another model
    EXPECT_FALSE(h.files.Content(std::string(kWorkingDirectory) + kInstantMacroFileName).has_value());
  }
  {
    Harness h(hestara::kModelRV20T);  // missing file: 0xFB and 42 zeros, still sent
    EXPECT_EQ(h.language.Instant().LoadInstantMacro(), 1);
    h.Expect(1);
    h.language.Instant().DownloadRV20Macro();
    EXPECT_EQ(h.journal, (std::vector<std::string>{"queue: " + Hex(zeros) + " t1"}));
  }
  {
    Harness h(hestara::kModelRV20T);  // a short file overwrites only its bytes; a longer one only 43
    h.PutFile(kInstantMacroFileName, Bytes{0xFB, 0x01, 0x02});
    Bytes expected = zeros;
    expected[1] = 0x01;
    expected[2] = 0x02;
    h.Expect(1);
    h.language.Instant().DownloadRV20Macro();
    EXPECT_EQ(h.journal.back(), "queue: " + Hex(expected) + " t1");
    h.PutFile(kInstantMacroFileName, Bytes(60, 0x11));
    EXPECT_EQ(h.language.Instant().LoadInstantMacro(), 1);
    EXPECT_EQ(Bytes(h.language.Instant().InstantMacro().begin(), h.language.Instant().InstantMacro().end()),
              Bytes(kInstantMacroSize, 0x11));
  }
}

}  // namespace
}  // namespace brevlin::testing
