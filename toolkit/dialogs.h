// The modal message dialogs of the tool: a title, an icon, the message and a
// single OK button that both Enter and Esc press.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zv::tk {

enum class DialogKind { Error, Information };

// The dialog's window title for its kind: "Error" or "Information".
std::string_view DialogTitle(DialogKind kind);

// Shows the dialog, centred on the screen and sized to the text wrapped at half
// the screen width, and returns once it is closed. No sound. The text is in
// the ANSI code page.
void MessageDlg(DialogKind kind, std::string_view text);

// The message is a standard static text child with this identifier, so that
// screen readers, UI automation and tests can read it.
inline constexpr int kDialogTextId = 0xFFFF;

// Tests see the dialogs here instead of on the screen: the hook records kind
// and text and returns. Returns the hook it replaces; an empty hook shows the
// real dialog again.
using MessageDialogHook = std::function<void(DialogKind kind, const std::string& text)>;
MessageDialogHook SetMessageDialogHook(MessageDialogHook hook);

}  // namespace zv::tk
