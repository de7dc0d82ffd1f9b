// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A name given to the program that may be an address rather than a path:
// launchers and file managers (exo-open among them) hand over file: URIs
// even where a desktop entry asks for paths, percent-encoded
// ("file:///home/u/%E7%85%A7%E7%89%87") and in any encoding the disk has.

#include <QString>

#include <optional>

namespace pixalune {

struct NamedItem {
    // The path, held as heldPath() holds the file system's bytes; nothing
    // when the name was refused.
    std::optional<QString> path;
    enum class Refusal { None, NotLocal, Malformed } refusal = Refusal::None;
};

// A name with a scheme ("file:", "sftp://", "trash:///": letters, then
// letters, digits, "+", "-" or ".", then ":/") is an address; anything else
// is a path, taken as it is. A file: address with no host, "localhost" or
// this machine's name gives its path, percent-decoded to bytes as the
// file system has them, which need not be UTF-8. Refused: another scheme
// or host (NotLocal); an escape that is not two hex digits, an escaped "/"
// or NUL, a fragment, or a relative path (Malformed), as GLib refuses them.
NamedItem namedItem(const QString &name);

} // namespace pixalune
