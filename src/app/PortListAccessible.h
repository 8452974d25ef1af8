#pragma once
// The port list's popup as a screen reader sees it. The toolkit leaves
// popup windows out of the application's accessibility tree, and the
// completer's popup never takes the focus, so a reader heard only the
// edit's tool tip. While the popup shows, the edit has one more accessible
// child: a list (role List, named as the edit is, "Port nr:") with an item
// per entry (role ListItem, named by the entry's text); the entry the
// arrow keys move to is announced with a focus and a selection event.
//
// The list hangs on a hidden, empty child widget of the edit, made when the
// popup shows and dropped when it hides, so the edit's own accessible
// interface (the toolkit's, with its text interfaces) counts it among its
// children and the tree stays consistent both ways. The items have no
// object of their own; the list registers them and drops them with itself
// and whenever the entries change.
//
// Thread contract: user-interface thread only, like the edit.

class QLineEdit;

// Makes the popup of the edit's completer readable as described above; call
// once the edit has its completer.
void ExposePopupList(QLineEdit* edit);
