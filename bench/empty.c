/* The floor for the cost of a run: a statically linked process that starts
   and ends at once. */
int main(void)
{
    return 0;
}
