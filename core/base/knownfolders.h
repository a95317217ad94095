#pragma once

#include <QString>

namespace kiv {

// The known folders of the platform. The real one (platform/folders) follows the user's system;
// tests hand in temporary folders. Application data and cache are per user and named after the
// company and product, "KIV" and "kiv-editor".
class KnownFolders {
public:
    virtual ~KnownFolders() = default;

    // The private temporary folder of this user, created on first use. Throws UserError when it
    // cannot be created or is not ours.
    virtual QString temporary() const = 0;
    virtual QString cache() const = 0;
    virtual QString appData() const = 0;
    virtual QString documents() const = 0;
    virtual QString downloads() const = 0;
};

} // namespace kiv
