/*
 * Looks up the screen's vertical dots per inch and the fonts available, with a fallback in each
 * query for when the system gives no answer.
 */
#include "app/system_fonts.h"

#include "platform/handles_win.h"

namespace quenlow::app {
namespace {

int CALLBACK NoteFontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  // Zero ends the enumeration: one match is enough to answer the caller.
  return 0;
}

}  // namespace

int SystemDpi() {
  win::window_dc screen(nullptr);
  int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 96;
  return dpi > 0 ? dpi : 96;
}

bool FontFamilyInstalled(const wchar_t* face) {
  LOGFONTW query{};
  // With a face name given, DEFAULT_CHARSET matches that face in any character set.
  query.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(query.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  win::window_dc screen(nullptr);
  if (!screen) return false;
  EnumFontFamiliesExW(screen.get(), &query, NoteFontFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

LOGFONTW SystemMessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
    return metrics.lfMessageFont;
  LOGFONTW font{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
  return font;
}

}  // namespace quenlow::app
