#pragma once

namespace kiv::testing {

// Root opens and replaces any file whatever its permissions say, and CI runs the tests as root, so
// a test of what permissions refuse would show nothing there. Such a test starts with
//
//     if (testing::rerunUnprivileged())
//         return;
//
// As root this runs the current test again in a child process of the same program under the
// unprivileged user nobody (uid and gid 65534, no supplementary groups, a fresh home and
// temporary folder of its own), records here a failure unless the test passed there, and answers
// true. As anyone else it answers false and the test runs here, as it is.
bool rerunUnprivileged();

} // namespace kiv::testing
