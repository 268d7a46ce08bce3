// State shared by the page's modules. Every export is a live binding: importers always read the
// current value, and the setters replace it for all of them at once.
import { AI_SERVER_URL as BUILT_SERVER_URL } from './build-settings.js';

export let editor = null;
export let editor2 = null;
export let terminal = null;
export let fitAddon = null;
export let isSplit = false;
export let activeEditor = 1;
export let activeFile = null;
export let activeFile2 = null;
export const openFiles = new Map();
export const openFiles2 = new Map();
export let isRunning = false;
export let commandBuffer = '';
export let cursorPos = 0;
export const commandHistory = [];
export let historyIndex = -1;
/** The backend's base address (scheme and host, no trailing slash), fixed when the page is built. */
export const AI_SERVER_URL = BUILT_SERVER_URL;
export let settings = defaultSettings();
export let isAiProcessing = false;
export let chatHistory = [];
export let authToken = null;
export let authUser = { email: null, name: null };
export let exercises = [];
export let currentExercise = null;
export let lastErrorOutput = '';

/** A fresh copy of the settings every installation starts with. */
export function defaultSettings() {
  return {
    syncFolder: '',
    pythonSource: 'bundled',
    theme: 'vermole',
    fontFamily: 'HackGen Console',
    fontSize: 18,
    terminalFontSize: 15,
    tabSize: 4,
    wordWrap: false,
    minimap: true,
    lineNumbers: true,
    italicComments: true,
    autoComplete: false,
    autoSave: false,
  };
}

export function setEditor(v) { editor = v; }
export function setEditor2(v) { editor2 = v; }
export function setTerminal(v) { terminal = v; }
export function setFitAddon(v) { fitAddon = v; }
export function setIsSplit(v) { isSplit = v; }
export function setActiveEditor(v) { activeEditor = v; }
export function setActiveFile(v) { activeFile = v; }
export function setActiveFile2(v) { activeFile2 = v; }
export function setIsRunning(v) { isRunning = v; }
export function setCommandBuffer(v) { commandBuffer = v; }
export function setCursorPos(v) { cursorPos = v; }
export function setHistoryIndex(v) { historyIndex = v; }
export function setSettings(v) { settings = v; }
export function setIsAiProcessing(v) { isAiProcessing = v; }
export function setChatHistory(v) { chatHistory = v; }
export function setAuthToken(v) { authToken = v; }
export function setAuthUser(v) { authUser = v; }
export function setExercises(v) { exercises = v; }
export function setCurrentExercise(v) { currentExercise = v; }
export function setLastErrorOutput(v) { lastErrorOutput = v; }

export function getActiveFile() { return activeFile; }
export function getActiveFile2() { return activeFile2; }
export function getIsSplit() { return isSplit; }
export function getActiveEditor() { return activeEditor; }

/** Records a console line; a line equal to the last one is not stored twice in a row. */
export function addCommandHistory(line) {
  if (commandHistory.length === 0 || commandHistory[commandHistory.length - 1] !== line) {
    commandHistory.push(line);
  }
  historyIndex = commandHistory.length;
}

export function appendErrorOutput(text) { lastErrorOutput += text; }
export function clearErrorOutput() { lastErrorOutput = ''; }
