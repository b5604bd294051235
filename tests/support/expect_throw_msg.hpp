/*
 * Runs a statement, catches what it throws and reports one of three failures: another type,
 * nothing thrown, or a different message. The text of what() is copied inside the handler because
 * the exception is gone afterwards. A type derived from the expected one is accepted too, as the
 * catch is by reference. The do-while makes the macro a single statement and gives the wrong-type
 * branch a loop to break out of.
 */
#pragma once

// Exact-message assertions for exceptions: the product's fixed texts are compared whole, not
// searched for.

#include <gtest/gtest.h>
#include <string>

// Expects `statement` to throw `exception_type` whose what() equals `message`.
#define ZELKOR_THROW_MSG_(statement, exception_type, message, fail)                                          \
  do {                                                                                                       \
    std::string zelkor_gtest_what_;                                                                          \
    bool zelkor_gtest_thrown_ = false;                                                                       \
    try {                                                                                                    \
      statement;                                                                                             \
    } catch (const exception_type& zelkor_gtest_e_) {                                                        \
      zelkor_gtest_thrown_ = true;                                                                           \
      zelkor_gtest_what_ = zelkor_gtest_e_.what();                                                           \
    } catch (...) {                                                                                          \
      fail() << "`" #statement "` threw an exception of another type than " #exception_type;                 \
      break;                                                                                                 \
    }                                                                                                        \
    if (!zelkor_gtest_thrown_) {                                                                             \
      fail() << "`" #statement "` threw nothing; expected " #exception_type;                                 \
    } else if (zelkor_gtest_what_ != std::string(message)) {                                                 \
      fail() << "`" #statement "` threw " #exception_type " with the message\n  " << zelkor_gtest_what_      \
             << "\nexpected\n  " << std::string(message);                                                    \
    }                                                                                                        \
  } while (false)

// Records the failure and carries on, so a loop over cases still reaches the rest. A statement
// with commas outside parentheses, as in a braced list, must be wrapped in parentheses or the
// preprocessor splits it.
#define EXPECT_THROW_MSG(statement, exception_type, message)                                                 \
  ZELKOR_THROW_MSG_(statement, exception_type, message, ADD_FAILURE)
// GTEST_FAIL returns from the enclosing function, so this form fits only functions returning void.
#define ASSERT_THROW_MSG(statement, exception_type, message)                                                 \
  ZELKOR_THROW_MSG_(statement, exception_type, message, GTEST_FAIL)
