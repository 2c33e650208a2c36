"""The exception the block's own errors raise."""


class BlockError(RuntimeError):
    """The inverter block reported an error, as ``veltrax run`` reports it.

    ``str(error)`` is the command line's message without its ``veltrax run:`` prefix:
    ``the block failed to start: TEXT`` or ``the block reported an error at t = 0.0123 s: TEXT``.
    ``text`` is the block's own error text, ``time`` the simulated time it stopped at (None for a
    failed start), ``at_start`` whether it failed to start, and ``result`` what a ``veltrax.run``
    produced up to the error (None otherwise).
    """

    def __init__(self, message, text="", time=None, at_start=False, result=None):
        super().__init__(message)
        self.text = text
        self.time = time
        self.at_start = at_start
        self.result = result
