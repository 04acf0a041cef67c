// The header-field primitives, on real streams.
#include "console_text.hpp"
#include "fixtures.hpp"
#include "layout.hpp"
#include "platform.hpp"
#include "run.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A temporary stream holding `bytes`, positioned at its start.
std::FILE* stream_with(const std::string& bytes) {
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::rewind(stream);
    return stream;
}

std::string contents(std::FILE* stream) {
    std::string bytes;
    std::rewind(stream);
    for (int c = std::getc(stream); c != EOF; c = std::getc(stream)) {
        bytes += static_cast<char>(c);
    }
    return bytes;
}

TEST(ReadU32, IsLittleEndian) {
    std::FILE* stream =
        stream_with(std::string("\x00\x08\x00\x00\xFF\xFF\xFF\xFF\x78\x56\x34\x12", 12));
    EXPECT_EQ(read_u32(stream), 2048U);
    EXPECT_EQ(read_u32(stream), END_MARKER);
    EXPECT_EQ(read_u32(stream), 0x12345678U);
    std::fclose(stream);
}

TEST(ReadU32DeathTest, EndsTheRunWhenTheStreamEndsInsideTheField) {
    for (const std::string& bytes : {std::string(), std::string("\x01\x02\x03", 3)}) {
        EXPECT_EXIT(
            {
                std::FILE* stream = stream_with(bytes);
                read_u32(stream);
            },
            testing::ExitedWithCode(1), "\nError: Input/output error\n");
    }
}

// A failure whose call left no error number is still a failure, never "Success".
TEST(FatalErrorDeathTest, AFailureWithNoErrorNumberIsReportedAsOne) {
    EXPECT_EXIT(
        {
            errno = 0;
            fatal_error();
        },
        testing::ExitedWithCode(1), "\nError: Input/output error\n");
}

// Lines of every length around the size that is formatted on the stack come out whole (the
// sanitizers' build sees a byte written past that buffer).
TEST(PrintOutput, LinesOfEveryLengthAroundTheStackBufferComeOutWhole) {
    for (std::size_t length = 1018; length < 1032; ++length) {
        const std::string line(length, 'x');
        testing::internal::CaptureStdout();
        print_output("%s", line.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line) << length;
    }
}

TEST(WriteU32, WritesLowestByteFirst) {
    std::FILE* stream = std::tmpfile();
    write_u32(stream, 0x12345678U);
    write_u32(stream, END_MARKER);
    EXPECT_EQ(contents(stream), std::string("\x78\x56\x34\x12\xFF\xFF\xFF\xFF", 8));
    std::fclose(stream);
}

TEST(WriteNameField, DropsLeadingDotsAndSeparatorsAndFillsToFour) {
    const struct {
        const char* path;
        std::string field;
    } cases[] = {
        {"ab", std::string("\\ab\0", 4)},
        {"abc", std::string("\\abc\0\0\0\0", 8)},
        {"abcdef", std::string("\\abcdef\0", 8)},
        {"sub\\a.bin", std::string("\\sub\\a.bin\0\0", 12)},
        {"sub/a.bin", std::string("\\sub\\a.bin\0\0", 12)},
        {"./x", std::string("\\x\0\0", 4)},
        {"\\x", std::string("\\x\0\0", 4)},
        {"..x", std::string("\\x\0\0", 4)},
        {".cfg", std::string("\\cfg\0\0\0\0", 8)},
        {"sub\\.cfg", std::string("\\sub\\.cfg\0\0\0", 12)},
        {"", std::string("\\\0\0\0", 4)},
    };
    for (const auto& c : cases) {
        std::FILE* stream = std::tmpfile();
        write_name_field(stream, c.path);
        EXPECT_EQ(contents(stream), c.field) << c.path;
        EXPECT_EQ(name_field_size(c.path), c.field.size()) << c.path;
        std::fclose(stream);
    }
}

TEST(ReadNameField, ConsumesExactlyOneFieldAsWritten) {
    std::FILE* stream = stream_with(std::string("\\sub\\a.bin\0\0", 12) + le32(7));
    char buffer[PATH_LIMIT + 1];
    EXPECT_EQ(read_name_field(stream, buffer, PATH_LIMIT), 12U);
    EXPECT_STREQ(buffer, "\\sub\\a.bin");
    EXPECT_EQ(read_u32(stream), 7U); // the next entry's offset follows
    EXPECT_FALSE(std::feof(stream));
    std::fclose(stream);
}

TEST(ReadNameField, ReadsOnThroughAZeroThatDoesNotCloseAGroup) {
    // The terminator at count 2 is followed by filler; only the zero at count 4 ends the field.
    std::FILE* stream = stream_with(std::string("\\a\0\0", 4) + "next");
    char buffer[PATH_LIMIT + 1];
    EXPECT_EQ(read_name_field(stream, buffer, PATH_LIMIT), 4U);
    EXPECT_STREQ(buffer, "\\a");
    std::fclose(stream);
}

TEST(ReadNameField, TerminatesAFieldCutShortByTheLimitOrTheEnd) {
    char buffer[PATH_LIMIT + 1];
    std::memset(buffer, 'Z', sizeof buffer);
    std::FILE* full = stream_with(std::string(600, 'n'));
    EXPECT_EQ(read_name_field(full, buffer, PATH_LIMIT), PATH_LIMIT);
    EXPECT_EQ(std::string(buffer), std::string(PATH_LIMIT, 'n'));
    EXPECT_FALSE(std::feof(full));
    std::fclose(full);

    std::memset(buffer, 'Z', sizeof buffer);
    std::FILE* cut = stream_with("\\abc");
    EXPECT_EQ(read_name_field(cut, buffer, PATH_LIMIT), 4U);
    EXPECT_STREQ(buffer, "\\abc");
    EXPECT_TRUE(std::feof(cut));
    std::fclose(cut);
}

TEST(ReadNameField, ReadsNothingWithALimitOfZero) {
    std::FILE* stream = stream_with("abcd");
    char buffer[1] = {'Z'};
    EXPECT_EQ(read_name_field(stream, buffer, 0), 0U);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(std::getc(stream), 'a');
    std::fclose(stream);
}

// Control characters show as one '?' each: the bytes below 0x20 and 0x7F, and the UTF-8 form of
// the C1 controls (C2 80 to C2 9F). Every other byte, a lone one from 0x80 up too, stays.
TEST(Shown, EachControlCharacterIsOneQuestionMark) {
    // Where standard output takes a code page (a Windows file or pipe), C2 and a byte from 0x80
    // to 0x9F are two letters, shown as they are.
    const bool utf8 = output_takes_utf8();
    const struct {
        std::string name;
        std::string shown;
        std::string in_code_page = shown;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"a\x1b[31mred", "a?[31mred"},
        {"\x1f\x20\x7e\x7f", "? ~?"},
        {"csi\xc2\x9b"
         "2J",
         "csi?2J",
         "csi\xc2\x9b"
         "2J"},
        {"\xc2\x80\xc2\x9f", "??", "\xc2\x80\xc2\x9f"},
        {"\xc2\x7f", "\xc2?"},                     // C2 and a control byte
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},          // U+00A0 is no control
        {"caf\xc3\xa9", "caf\xc3\xa9"},            // UTF-8 letters
        {"\xc2\xc2\x9b", "\xc2?", "\xc2\xc2\x9b"}, // a lone C2, then a C1 control
        {"end\xc2", "end\xc2"},                    // a lone C2 at the end
        {"\x9b\x85\x80", "\x9b\x85\x80"},          // lone bytes: letters of a code page
        {"\xe9\xc2\x9bx", "\xe9?x", "\xe9\xc2\x9bx"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown(c.name.c_str()), utf8 ? c.shown : c.in_code_page) << c.name;
    }
    EXPECT_EQ(control_length("\xc2\x9b", 1), 0U); // only the given length counts
    EXPECT_EQ(control_length("\xc2\x9b", 2), 2U);
    EXPECT_EQ(control_length("", 0), 0U);
}

} // namespace
