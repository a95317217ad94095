#pragma once

// The scripted file dialogs are shared with the long jobs' tests.
#include "testsupport/fakefiledialogs.h"
