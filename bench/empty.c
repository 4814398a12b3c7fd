/* The floor for the cost of a run: a process that starts and ends at once,
   linked as kestimar-sim is, against the shared C library. */
int main(void)
{
    return 0;
}
