/*
 * Checks that Logger::getInstance gives every thread the same object, and that log and logFormat
 * print nothing to standard output or standard error, even for a format whose conversions have no
 * arguments behind them.
 */
#include "Logger.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using klhid::Logger;

TEST(Logger, OneInstanceForEveryThread)
{
    Logger* first = &Logger::getInstance();
    std::vector<Logger*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Logger::getInstance(); });
    for (auto& t : threads)
        t.join();
    for (Logger* logger : seen)
        EXPECT_EQ(logger, first);
}

TEST(Logger, DiscardsWithoutFormatting)
{
    // Both streams are captured before any call, so output from any of the three calls shows up in
    // the two comparisons at the end.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Logger::getInstance().log("Start load");
    Logger::getInstance().logFormat("%S", L"\\\\?\\hid#vid_0000&pid_0000#1");
    // Would fault if the format were ever evaluated: no argument backs these.
    Logger::getInstance().logFormat("%s %s %n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
