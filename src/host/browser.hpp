#pragma once

#include <stdexcept>
#include <string>

namespace zelkor_precommit::browser {

// No web browser could be started.
class BrowserError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Asks the desktop to show `url` in a graphical web browser and returns without waiting for it.
// Tries each entry of $BROWSER (":"-separated; "%s" in an entry stands for the address, else the
// address is its last argument), else the platform's opener (xdg-open, x-www-browser, wslview on
// Linux; open on macOS). Programs start without a shell, detached, with standard streams on
// /dev/null. Text-mode browsers are skipped: they would take over the terminal. Throws
// BrowserError when none could be started, including on Linux without a graphical display.
void open_url(const std::string& url);

} // namespace zelkor_precommit::browser
