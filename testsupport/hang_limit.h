#pragma once
// How long a test waits for the event it is about before it calls the wait a
// hang. Only a hang reaches it, however busy the machine: a test's verdict
// must not depend on how fast the machine is.
namespace zelvo::test {

constexpr int kHangLimitMs = 120000;

}  // namespace zelvo::test
