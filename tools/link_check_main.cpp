// A program linking one floor whole with the floors below it and nothing above: it links only while the
// floor calls nothing of a higher floor by name. It is built, never run.
int main() { return 0; }
