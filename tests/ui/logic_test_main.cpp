#include <gtest/gtest.h>

#include <QCoreApplication>

// The logic classes are QObjects; the callback queue needs an event loop to drain into.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
