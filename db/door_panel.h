#pragma once
// Door panels: the texts of the button, lamp and state telegrams and the
// tests on a door's status word that the door-panel operations of CQorDb use.
#include <array>
#include <string>

namespace quelnet {

class CDoorInfo;

// Type code sets of the door-panel operations.
bool isReleaseType(int typeCode);    // 2, 3, 14, 16, 32, 33, 34, 54
bool isEqorDoorType(int typeCode);   // 32, 33, 34, 54
bool isButtonType(int typeCode);     // the release types and 5, 6, 19
bool isFixedTextType(int typeCode);  // 4, 12, 13, 18, 27, 28

// " 00 00" for link 0; " 01 00", " 02 00", " 04 00", " 08 00" for links 1 to
// 4; the EQor door types take one more " 00".
std::string buttonBitText(int link, int typeCode);
// "00" for 0; else bit link-1 in the low nibble, or the high one when `high` is 1.
std::string buttonNibbleText(int link, int high);
// Nibble text of the first of the four values that is 107; "" when none is.
std::string paramNibbleText(int high, const std::array<int, 4>& values);
// Button bit text of the first link equal to `value` (EQor door types end in " 00 00").
std::string buildPanelCommand(int typeCode, int value, const std::array<int, 4>& links);
// The 'V' data that shows an RW41 door state (`flags` already masked with
// 0x13) on the door's buttons; `params` are N138, N139, N198, N199.
std::string buildDoorStateCommand(int typeCode, int flags, const std::array<int, 4>& links,
                                  const std::array<int, 4>& params, int falling);

// Tests on the device's status word (false for the types they do not cover).
bool releasedTest(const CDoorInfo& device);
bool state4Test(const CDoorInfo& device);
bool state3Test(const CDoorInfo& device);

// The HBQ input (module letter 'D'..'G' or bus address) is reported as due
// by the device's HBQ status copy.
bool hbqInputDue(const CDoorInfo& device, int input);

}  // namespace quelnet
