# bash completion for tovr-cli; the packaging tests check that it offers every option of --help.

_tovr_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local i
  # After "--" every word is FOLDER, even one that starts with "-".
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
    fi
  done
  # bash splits "--to=x" at the "=", so the option can sit one or two words back.
  [[ $cur == = ]] && cur=
  [[ $prev == = && COMP_CWORD -ge 2 ]] && prev=${COMP_WORDS[COMP_CWORD - 2]}
  case $prev in
    -f | --from | -t | --to | -p | --files | --exclude)
      # Free text: nothing sensible to offer.
      COMPREPLY=()
      return
      ;;
    --undo | --forget)
      # The journal's runs, by id.
      mapfile -t COMPREPLY < <(compgen -W "$(tovr-cli --runs 2>/dev/null | cut -d' ' -f1) \
        $([[ $prev == --forget ]] && echo all)" -- "$cur")
      return
      ;;
    --plan | --apply | --pairs)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
    --folder | --to-relative | --from-relative)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-n --network -l --local -f --from -t --to -p --files
      --exclude --include-vcs --to-relative --from-relative --any-spelling --pairs
      --no-subfolders --dry-run --keep-line-endings --crlf --no-journal --diff --json --undo --folder
      --runs --forget --plan --apply --check --summary
      -h --help --version' -- "$cur")
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  fi
}
complete -F _tovr_cli tovr-cli
