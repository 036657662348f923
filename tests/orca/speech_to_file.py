"""An Orca speech server that writes each utterance, one a line, to the file
named by $TESSALOOM_SPEECH_LOG instead of speaking it."""

import os

from orca import speechserver


class SpeechServer(speechserver.SpeechServer):
    _instance = None

    @staticmethod
    def getFactoryName():
        return "Speech to file"

    @staticmethod
    def getSpeechServers():
        return [SpeechServer.getSpeechServer()]

    @staticmethod
    def getSpeechServer(info=None):
        if SpeechServer._instance is None:
            SpeechServer._instance = SpeechServer()
        return SpeechServer._instance

    @staticmethod
    def shutdownActiveServers():
        pass

    def __init__(self):
        super().__init__()
        # Unbuffered: a test reads each line while Orca runs.
        self._log = open(os.environ["TESSALOOM_SPEECH_LOG"], "a", buffering=1, encoding="utf-8")

    def _write(self, text):
        text = " ".join(str(text).split())
        if text:
            self._log.write(text + "\n")

    def getInfo(self):
        return ["Speech to file", "speech-to-file"]

    def getVoiceFamilies(self):
        return []

    def speak(self, text=None, acss=None, interrupt=True):
        if text:
            self._write(text)

    def speakCharacter(self, character, acss=None):
        self._write(character)

    def speakKeyEvent(self, event, acss=None):
        pass

    def sayAll(self, utteranceIterator, progressCallback):
        for context, _ in utteranceIterator:
            self._write(context.utterance)
            progressCallback(context, speechserver.SayAllContext.COMPLETED)
