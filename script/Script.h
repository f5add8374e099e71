// The script folder (kes::script): read this first. It holds two things that
// meet only through small interfaces: the script language (lexer to virtual
// machine) and the object base with the script host.
//
// The language, front to back:
//   ScriptTables.h       tokens, keywords, identifiers, constants, variables, messages
//   ScriptLexer.h        TScriptCodeParser: text -> token table
//   ScriptParser.h       TSyntaxAnalyzer: tokens -> syntax tree (ScriptTree.h)
//   ScriptSemantic.h     TSemanticAnalyzer: types and checks the tree
//   ScriptCodeGen.h      TASMCodeGen: tree -> instructions (AsmStatement.h) and cells
//   ScriptCompiler.h     TScriptCompiler: the four stages in order on one script
//   AsmDataItem.h        TASMDataItem, the value cell of variables, arguments, results
//   AsmCodeRunner.h      TSyntaxChecker (compile and report), TASMCodeRunner (run),
//                        ScriptResultsLock, ScriptFilesLock
//   ScriptRun.h          IScriptRun: the run as the machine sees it (pause, stop,
//                        context object, object arguments); the host implements it
//
// The object base and the host:
//   ObjectWithScriptSupport.h  TObjectWithScriptSupport (what a script can call),
//                        TMainSciptObj (the device object of a run, its log)
//   AbstractRSObj.h      TAbstractRSObj: identity, tag, observers, subscriptions, events
//   AbstractCoreObject.h TAbstractCoreObject: registry slot, element type, renames
//   CoreCollection.h     TCoreCollection, TCreatedCoreCollection (owns its items)
//   CollectMainObject.h  TCollectMainObject, the process-wide object registry
//   TypeElement.h        event and element-type descriptions; RenameCollectEvent.h
//                        per-object event renames; EventRecords.h the configuration
//                        records (tables 12, 17, 18) they are loaded from
//   EvRunningScript.h    RScriptInfo, TEvRunningScript (the 17-word event record)
//   ScriptInterfaces.h   IScriptHost, IMainSciptObjFromForm, IKesScriptInterface:
//                        implemented by the folders above, without an include upward
//   ScriptHost.h         TScriptObject (40 script threads, the job queue, the timer),
//                        TScriptThread, TThreadWinControl
//   ProxyScriptRSObj.h   TProxyScriptRSObj, TCollectProxyObject: a script thread's
//                        stand-ins for core objects, marshalled to the main thread
//
// The built-ins (main thread; the core object hands them its unknown members):
//   ScripObj.h           TScripObj: the built-in table (files, sounds, the sound
//                        server, program start, questions, mail, the pause)
//   OperatorDialogs.h    TOperatorDialogs: the headless dialogs with their countdowns;
//                        IOperatorDialogs (the presenter), IRemoteAnswer (the seam
//                        the workplace model fills)
//   SoundConfig.h        CConfigFile, CSoundConfig: "SoundConf.ini"
//   uMainKestraWorkPlace.h  computers and workplaces (TCollWorkPlace of types 73
//                        and 71), the remote workplace protocol (served on the
//                        computer collection, RemoteWorkPlace.cpp) and
//                        TRemoteAnswerSender, which fills IRemoteAnswer
//   MailThread.h         TMailTread: the mail queue and its SMTP thread (AddMail
//                        from any thread)
//
// Includes run one way: the host includes the machine, the machine includes
// neither ScriptHost.h nor ProxyScriptRSObj.h.
//
// Threads:
//   - Main thread only: every object of the base (TAbstractRSObj and below),
//     the registry, TScriptObject (construction, RunScript, TimerTick,
//     destruction) and the handler of the script threads' windows.
//   - Any one thread at a time: a compiler or a runner belongs to the thread
//     that made it; separate scripts compile and run in parallel.
//   - A script thread: runs one job at a time; touches no core object, but
//     sends every call, object creation and log line to the main thread
//     (message 1025 to its window) and waits for the answer. It changes only
//     its own state, from busy to idle.
//   - Any thread: TScriptThread::Stop, TScriptThread::Idle, the stop request.
//   - ScriptResultsLock: a script thread clearing a call's results and the
//     main thread appending late answers to them. ScriptFilesLock: the reading
//     of nested script files.
//
// Running a script:
//   TASMCodeRunner runner(RScriptInfo{name, text, id});   // in any thread
//   runner.SetDevice(device); runner.SetLogTarget(device);
//   bool ok = runner.Run();    // compiles, then runs; false on a compile
//   runner.Report();           // error or an exception nobody handled
// or, from the main thread, on the host's threads:
//   host.RunScript(info, event);   // started on a free thread, or queued
#pragma once

#include "script/AbstractCoreObject.h"
#include "script/AbstractRSObj.h"
#include "script/AsmCodeRunner.h"
#include "script/AsmDataItem.h"
#include "script/AsmStatement.h"
#include "script/CollectMainObject.h"
#include "script/CoreCollection.h"
#include "script/EvRunningScript.h"
#include "script/EventRecords.h"
#include "script/MailThread.h"
#include "script/ObjectWithScriptSupport.h"
#include "script/OperatorDialogs.h"
#include "script/ProxyScriptRSObj.h"
#include "script/RenameCollectEvent.h"
#include "script/ScripObj.h"
#include "script/ScriptCompiler.h"
#include "script/ScriptHost.h"
#include "script/ScriptInterfaces.h"
#include "script/ScriptRun.h"
#include "script/SoundConfig.h"
#include "script/TypeElement.h"
#include "script/uMainKestraWorkPlace.h"
