// nullexit: reads nothing, writes nothing, and ends with exit code -1 (255).

int main()
{
    return -1;
}
