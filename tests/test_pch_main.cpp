/* The owner of the test programs' precompiled header (tests/CMakeLists.txt): built for it only. */
int main() {
    return 0;
}
