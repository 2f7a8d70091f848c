// SPDX-License-Identifier: MIT
// The target that compiles the most included Qt headers once for each kind of target
// (cmake/precompiled_headers.cmake); it does nothing.
int main()
{
    return 0;
}
