// Uses one public function of each installed library; exit code 0 when all answer.
#include "TavixCanvas/Base64.h"
#include "TavixCanvas/FileTypes.h"
#include "TavixDb.h"
#include "TavixNet.h"

#include <cstdio>

int main()
{
    // The four checks are evaluated separately, so one failing library does not hide the answers
    // of the others in the printed line.
    const bool net = TavixNet_GetVersion() == "0.1.0" && TavixNet_UrlEncode("a b") == "a%20b";
    const bool db = !TavixDatabase_GetVersion().empty();
    // Two input bytes fill three Base64 characters, and one "=" pads the group to four.
    const bool canvas = TavixCanvas::Base64Encode(std::string_view("hi"), false) == "aGk=";
    const bool gio = TavixCanvas::GuessContentTypeOfName("folder", true) == "inode/directory";
    std::printf("tavixnet %s, tavixdb %s, tavixcanvas %s, tavixcanvas_gio %s\n", net ? "ok" : "FAILED",
                db ? "ok" : "FAILED", canvas ? "ok" : "FAILED", gio ? "ok" : "FAILED");
    return net && db && canvas && gio ? 0 : 1;
}
