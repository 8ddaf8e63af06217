# fish completion for tovr-cli; the packaging tests check that it offers every option of --help.

# FOLDER: folders only.
complete -c tovr-cli -f -a '(__fish_complete_directories (commandline -ct))'
complete -c tovr-cli -s n -l network -d 'From the install-folder address to the relative path (the default)'
complete -c tovr-cli -s l -l local -d 'From the relative path to the install-folder address'
complete -c tovr-cli -s f -l from -x -d 'The text to look for (replaces the preset\'s)'
complete -c tovr-cli -s t -l to -x -d 'The text put in its place (replaces the preset\'s)'
complete -c tovr-cli -s p -l files -x -d 'Target-file patterns separated by "|"'
complete -c tovr-cli -l to-relative -x -a '(__fish_complete_directories (commandline -ct))' -d 'Put in each page the relative path from its folder to a folder'
complete -c tovr-cli -l from-relative -x -a '(__fish_complete_directories (commandline -ct))' -d 'Look in each page for the relative path from its folder to a folder'
complete -c tovr-cli -l exclude -x -d 'Leave out the folders and files a glob names'
complete -c tovr-cli -l include-vcs -d 'Walk the folders of version control (.git, .hg, .svn) too'
complete -c tovr-cli -l no-subfolders -d 'Only the folder itself'
complete -c tovr-cli -l dry-run -d 'Show what a run would rewrite, and write nothing'
complete -c tovr-cli -l keep-line-endings -d 'Change only the bytes of each occurrence'
complete -c tovr-cli -l no-journal -d 'Keep no journal of the run'
complete -c tovr-cli -l diff -d 'With --dry-run, print a unified diff of each file'
complete -c tovr-cli -l json -d 'One JSON object per result line, and the totals'
complete -c tovr-cli -l plan -r -F -d 'With --dry-run, write what it found as a plan'
complete -c tovr-cli -l apply -r -F -d 'Rewrite exactly the files of a plan'
complete -c tovr-cli -l check -d 'With --dry-run, exit 1 when some file would change'
complete -c tovr-cli -l summary -d 'End with one line of totals on standard error'
complete -c tovr-cli -l undo -x -a '(tovr-cli --runs 2>/dev/null | string split -f1 " ")' -d 'Put back the files of a run (the newest not undone by default)'
complete -c tovr-cli -l folder -x -a '(__fish_complete_directories (commandline -ct))' -d 'With --undo: among the runs of this folder'
complete -c tovr-cli -l runs -d "List the journal's runs, newest first"
complete -c tovr-cli -l forget -x -a '(tovr-cli --runs 2>/dev/null | string split -f1 " ") all' -d 'Remove a run (or all) from the journal'
complete -c tovr-cli -s h -l help -d 'Usage with examples'
complete -c tovr-cli -l version -d "The program's version"
