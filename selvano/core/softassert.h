#pragma once

// Soft assertions: a failed check logs one warning and execution goes on.
//
//   SOFT_ASSERT(cond)                      log when cond is false, carry on
//   SOFT_ASSERT_OR_RETURN(cond, result)    log and return result when cond is false
//   SOFT_ASSERT_OR_RETURN_VOID(cond)       log and return when cond is false
//   SHOULD_NOT_REACH()                     log that an impossible branch ran, carry on
//
// The warning reads: ASSERTION FAILED: <source path> <line> ( <expression> )

#include <QDebug>

#define SELVANO_ASSERT_FAILED(exprText) \
    (qWarning() << "ASSERTION FAILED:" << __FILE__ << __LINE__ << "(" << exprText << ")")

#define SOFT_ASSERT(cond)                    \
    do {                                     \
        if (!(cond))                         \
            SELVANO_ASSERT_FAILED(#cond);    \
    } while (false)

#define SOFT_ASSERT_OR_RETURN(cond, result)  \
    do {                                     \
        if (!(cond)) {                       \
            SELVANO_ASSERT_FAILED(#cond);    \
            return result;                   \
        }                                    \
    } while (false)

#define SOFT_ASSERT_OR_RETURN_VOID(cond)     \
    do {                                     \
        if (!(cond)) {                       \
            SELVANO_ASSERT_FAILED(#cond);    \
            return;                          \
        }                                    \
    } while (false)

#define SHOULD_NOT_REACH() (qWarning() << __FILE__ << __LINE__ << "Should not reach")
