// SPDX-License-Identifier: MIT
// The program that compiles Qt's headers once for the tests (tests/CMakeLists.txt); it does nothing.
int main()
{
    return 0;
}
