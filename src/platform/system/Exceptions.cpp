/*
 * Throws the silent abort, and turns a captured exception into its text by rethrowing it; a null
 * pointer gives an empty string.
 */
#include "platform/system/Exceptions.h"

void Abort() { throw EAbort(); }

std::string ExceptionMessage(const std::exception_ptr& e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const Exception& ex) {
        return ex.Message();
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "Unknown exception";
    }
}
