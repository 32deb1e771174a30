// Program entry of the window program: prepare the thread for automation,
// show Form1, run the message loop, and tidy up in the order the groupware
// client expects (book, account, session, then COM itself).
#include <windows.h>
#include <commctrl.h>

#include "app/fpUnit1.h"
#include "app/message_filter.h"
#include "groupware/com_backend.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  // Single-threaded apartment; a failure here is not reported, the first
  // automation call reports what it causes.
  quenlow::gw::ComApartment apartment;

  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  quenlow::gw::ComActivator activator;
  int exit_code = 0;
  {
    quenlow::app::TForm1 form(activator);
    if (!form.Create(instance, show)) return 1;
    // Clicks, keys and the close reach the window while a call waits for
    // the groupware client's process.
    quenlow::app::WaitingMessages waiting([&form] { form.HandleMessagesWhileWaiting(); });
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
      if (got == -1) break;
      if (!form.PreTranslate(msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    if (got != -1) exit_code = static_cast<int>(msg.wParam);
    form.ReleaseRunState();
  }
  return exit_code;
}
