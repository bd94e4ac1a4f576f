// A program that does nothing: under Wine, the cost of starting a Windows
// program, which the Windows runs are measured beside.
int main() { return 0; }
