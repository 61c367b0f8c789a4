/*
 * Checks that the test machine links and powers on with its default arguments.
 */
#include <gtest/gtest.h>
#include "support/test_machine.h"
TEST(Smoke, Builds) { testing_support::TestHost host; testing_support::powerOnForTest(host); }
