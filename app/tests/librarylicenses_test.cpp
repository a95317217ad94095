#include "app/librarylicenses.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

const LicensePackage* find(const std::vector<LicensePackage>& packages, const QString& name) {
    for (const LicensePackage& package : packages)
        if (package.name == name)
            return &package;
    return nullptr;
}

TEST(LibraryLicenses, listEveryShippedLibraryWithItsCopyrightAndTheFullLicenceTexts) {
    const std::vector<LicensePackage> packages = collectLicenses({&libraryLicenses});
    struct Expected {
        const char* library;
        const char* copyrightMark; // from the package's copyright file
        const char* licenceMark;   // from the full text of a licence it refers to, or its own
    };
    const Expected table[] = {
        {"Qt", "The Qt Company", "GNU LESSER GENERAL PUBLIC LICENSE"},
        {"libmpv", "mpv", "Version 2.1, February 1999"},
        {"FFmpeg", "FFmpeg", "GNU GENERAL PUBLIC LICENSE"},
        {"zlib", "Jean-loup Gailly", "Mark Adler"},
        {"QCoro", "Daniel Vrátil", "Permission is hereby granted, free of charge"},
        {"JSON for Modern C++", "Niels Lohmann", "Permission is hereby granted"},
        {"OpenSSL", "OpenSSL", "Apache License"},
    };
    for (const Expected& expected : table) {
        const LicensePackage* package = find(packages, expected.library);
        ASSERT_NE(package, nullptr) << expected.library;
        const QString all = package->texts.join('\n');
        EXPECT_TRUE(all.contains(QString::fromUtf8(expected.copyrightMark))) << expected.library;
        EXPECT_TRUE(all.contains(QString::fromUtf8(expected.licenceMark))) << expected.library;
    }
    // A licence text is kept once per library even when several libraries share it.
    EXPECT_EQ(find(packages, "FFmpeg")->texts.size(), 4);
}

} // namespace
} // namespace kiv
