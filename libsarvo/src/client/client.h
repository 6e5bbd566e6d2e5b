// The frame of every exported function: argument checks and failures travel as exceptions inside the
// library and become results at the C boundary.
#ifndef SARVO_CLIENT_CLIENT_H
#define SARVO_CLIENT_CLIENT_H

#include "common.h"

#include <type_traits>

namespace mc {

// For use inside a catch block: the result the exception being handled stands for. An mc::Error
// carrying a result gives it silently; any other failure is written to the standard error stream as
// "DEBUG: <signature>: <kind>: <text>" and gives MC_RESULT_FAILURE (MC_RESULT_NO_MEMORY for
// std::bad_alloc).
mc_result currentExceptionResult(const char* signature);

// Runs the body of a function returning mc_result; a body returning void succeeds with MC_RESULT_OK.
template <class Body>
mc_result apiResult(const char* signature, Body&& body)
{
    try {
        if constexpr (std::is_void<decltype(body())>::value) {
            body();
            return MC_RESULT_OK;
        } else {
            return body();
        }
    } catch (const std::exception&) {
        return currentExceptionResult(signature);
    }
}

// Runs the body of a function of another return type; any failure gives failValue.
template <class R, class Body>
R apiValue(const char* signature, R failValue, Body&& body)
{
    try {
        return body();
    } catch (const std::exception&) {
        currentExceptionResult(signature);
        return failValue;
    }
}

// Runs the body of a function returning nothing.
template <class Body>
void apiVoid(const char* signature, Body&& body)
{
    try {
        body();
    } catch (const std::exception&) {
        currentExceptionResult(signature);
    }
}

}  // namespace mc

#endif  // SARVO_CLIENT_CLIENT_H
