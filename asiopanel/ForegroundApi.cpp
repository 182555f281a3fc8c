/*
 * Keeps the system's own foreground functions in one constant table and hands callers one mutable
 * copy of it, which tests overwrite and restore.
 */
#include "ForegroundApi.h"

const ForegroundApi& realForegroundApi()
{
    static const ForegroundApi real = {
        &::FindWindowExA,
        &::GetForegroundWindow,
        &::GetWindowThreadProcessId,
        &::GetCurrentThreadId,
        &::AttachThreadInput,
        &::SystemParametersInfoA,
        &::SetForegroundWindow,
    };
    return real;
}

ForegroundApi& foregroundApi()
{
    static ForegroundApi current = realForegroundApi();
    return current;
}
